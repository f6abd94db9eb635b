// Internal to the differencing engine: how far two byte runs agree.
#ifndef TARVEX_DIFF_MATCH_H_
#define TARVEX_DIFF_MATCH_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "tarvex/diff.h"

namespace tarvex::detail {

// Number of leading bytes at which a and b agree, at most `limit`. Compares
// eight bytes per step and finds the first differing byte of a word from
// its lowest set bit (bytes load little-endian on every target we build).
// Runs that are still equal after a few words are likely long (the inputs
// agree over whole stretches), and those go through memcmp a block at a
// time, which the C library does with the widest vectors the machine has.
inline std::int64_t matchForward(const char* a, const char* b,
                                 std::int64_t limit) {
  constexpr std::int64_t kBlock = 512;
  std::int64_t n = 0;
  for (int words = 0; limit - n >= 8; ++words) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + n, 8);
    std::memcpy(&wb, b + n, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_ctzll(diff) / 8;
    n += 8;
    if (words == 4) {
      while (limit - n >= kBlock && std::memcmp(a + n, b + n, kBlock) == 0) {
        n += kBlock;
      }
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Number of trailing bytes before aEnd and bEnd at which the two agree, at
// most `limit`; long runs go by blocks as above.
inline std::int64_t matchBackward(const char* aEnd, const char* bEnd,
                                  std::int64_t limit) {
  constexpr std::int64_t kBlock = 512;
  std::int64_t n = 0;
  for (int words = 0; limit - n >= 8; ++words) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, aEnd - n - 8, 8);
    std::memcpy(&wb, bEnd - n - 8, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_clzll(diff) / 8;
    n += 8;
    if (words == 4) {
      while (limit - n >= kBlock &&
             std::memcmp(aEnd - n - kBlock, bEnd - n - kBlock, kBlock) == 0) {
        n += kBlock;
      }
    }
  }
  while (n < limit && aEnd[-n - 1] == bEnd[-n - 1]) ++n;
  return n;
}

inline void remember(Frontier& frontier, const Frontier::EqualRun& run) {
  if (frontier.runs.size() < 64) {
    frontier.runs.push_back(run);
  } else {
    frontier.runs[frontier.nextRun++ % 64] = run;
  }
}

// Snakes at least this long are remembered in a Frontier; shorter ones are
// cheaper to compare again than to look up.
constexpr std::int64_t kLongRun = std::int64_t{1} << 16;

// The part of snakeForward for runs already kLongRun long: look for what
// is remembered on this diagonal, then compare on and remember the run.
[[gnu::noinline]] inline std::int64_t longSnakeForward(
    Frontier& frontier, const char* a, const char* b, std::int64_t x,
    std::int64_t y, std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  {
    std::lock_guard<std::mutex> hold(frontier.runsLock);
    for (const Frontier::EqualRun& run : frontier.runs) {
      if (run.diagonal != k || x + n < run.begin || x + n > run.end) continue;
      if (run.end - x >= limit) return limit;
      if (run.closed) return run.end - x;
      n = run.end - x;  // known equal so far; go on from its end
      break;
    }
  }
  n += matchForward(a + x + n, b + y + n, limit - n);
  std::lock_guard<std::mutex> hold(frontier.runsLock);
  remember(frontier, {k, x, x + n, n < limit});
  return n;
}

// matchForward from source position x and target position y of the whole
// inputs a and b, using and extending what `frontier` (if any) knows.
inline std::int64_t snakeForward(Frontier* frontier, const char* a,
                                 const char* b, std::int64_t x, std::int64_t y,
                                 std::int64_t limit) {
  const std::int64_t n = matchForward(a + x, b + y, std::min(limit, kLongRun));
  if (frontier == nullptr || n < kLongRun || n == limit) return n;
  return longSnakeForward(*frontier, a, b, x, y, limit, n);
}

[[gnu::noinline]] inline std::int64_t longSnakeBackward(
    Frontier& frontier, const char* a, const char* b, std::int64_t x,
    std::int64_t y, std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  {
    std::lock_guard<std::mutex> hold(frontier.runsLock);
    for (const Frontier::EqualRun& run : frontier.runs) {
      if (run.diagonal != k || x - n < run.begin || x - n > run.end) continue;
      if (x - run.begin >= limit) return limit;
      if (run.closed) return x - run.begin;
      n = x - run.begin;
      break;
    }
  }
  n += matchBackward(a + x - n, b + y - n, limit - n);
  std::lock_guard<std::mutex> hold(frontier.runsLock);
  remember(frontier, {k, x - n, x, n < limit});
  return n;
}

// The backward mirror: equal bytes ending just before x and y.
inline std::int64_t snakeBackward(Frontier* frontier, const char* a,
                                  const char* b, std::int64_t x, std::int64_t y,
                                  std::int64_t limit) {
  const std::int64_t n = matchBackward(a + x, b + y, std::min(limit, kLongRun));
  if (frontier == nullptr || n < kLongRun || n == limit) return n;
  return longSnakeBackward(*frontier, a, b, x, y, limit, n);
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_MATCH_H_
