// Internal to the differencing engine: how far two byte runs agree.
//
// Every function here has internal linkage (static): the AVX2 kernel's file
// is compiled for AVX2, and if it shared an inline copy with the rest of
// the engine, the linker could keep that copy for code that must run on
// any CPU.
#ifndef TARVEX_DIFF_MATCH_H_
#define TARVEX_DIFF_MATCH_H_

#include <cstdint>
#include <cstring>

#include "diff/snake_memory.h"

namespace tarvex::detail {

// The blocks that long runs are compared in: the first is small, since
// most runs that get this far still end within a few hundred bytes; each
// block that agrees doubles the next, up to the largest. A block that
// holds a difference is taken again from the smallest, so the words below
// never look through more than one small block. Large blocks matter most
// for runs followed backwards: memcmp reads each block upwards, and over
// 64 MiB held in memory, blocks of 512 bytes taken downwards ran 1.6 to 2
// times as long as taken upwards, blocks of 64 KiB about as long either
// way.
constexpr std::int64_t kFirstBlock = 512;
constexpr std::int64_t kLargestBlock = 64 * 1024;

// Goes on from n equal bytes a block at a time while `equal(n, block)`
// says the next block agrees, and returns the count before the first
// block that holds a difference or would pass `limit`.
template <typename Equal>
static inline std::int64_t skipEqualBlocks(std::int64_t n, std::int64_t limit,
                                           Equal&& equal) {
  for (std::int64_t block = kFirstBlock; limit - n >= kFirstBlock;) {
    if (limit - n >= block && equal(n, block)) {
      n += block;
      if (block < kLargestBlock) block *= 2;
    } else if (block > kFirstBlock) {
      block = kFirstBlock;
    } else {
      break;
    }
  }
  return n;
}

// Number of leading bytes at which a and b agree, at most `limit`. Compares
// eight bytes per step and finds the first differing byte of a word from
// its lowest set bit (bytes load little-endian on every target we build).
// Runs that are still equal after a few words are likely long (the inputs
// agree over whole stretches), and those go through memcmp a block at a
// time, which the C library does with the widest vectors the machine has.
static inline std::int64_t matchForward(const char* a, const char* b,
                                        std::int64_t limit) {
  std::int64_t n = 0;
  for (int words = 0; limit - n >= 8; ++words) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + n, 8);
    std::memcpy(&wb, b + n, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_ctzll(diff) / 8;
    n += 8;
    if (words == 4) {
      n = skipEqualBlocks(n, limit, [&](std::int64_t at, std::int64_t block) {
        return std::memcmp(a + at, b + at, static_cast<std::size_t>(block)) ==
               0;
      });
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Number of trailing bytes before aEnd and bEnd at which the two agree, at
// most `limit`; long runs go by blocks as above.
static inline std::int64_t matchBackward(const char* aEnd, const char* bEnd,
                                         std::int64_t limit) {
  std::int64_t n = 0;
  for (int words = 0; limit - n >= 8; ++words) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, aEnd - n - 8, 8);
    std::memcpy(&wb, bEnd - n - 8, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_clzll(diff) / 8;
    n += 8;
    if (words == 4) {
      n = skipEqualBlocks(n, limit, [&](std::int64_t at, std::int64_t block) {
        return std::memcmp(aEnd - at - block, bEnd - at - block,
                           static_cast<std::size_t>(block)) == 0;
      });
    }
  }
  while (n < limit && aEnd[-n - 1] == bEnd[-n - 1]) ++n;
  return n;
}

// matchForward from source position x and target position y of the whole
// inputs a and b, using and extending what `memory` (if any) knows; without
// one, the run is followed to its end byte by byte.
static inline std::int64_t snakeForward(SnakeMemory* memory, const char* a,
                                        const char* b, std::int64_t x,
                                        std::int64_t y, std::int64_t limit) {
  if (memory == nullptr) return matchForward(a + x, b + y, limit);
  constexpr std::int64_t kLong = SnakeMemory::kLongRun;
  const std::int64_t n =
      matchForward(a + x, b + y, limit < kLong ? limit : kLong);
  if (n < kLong || n == limit) return n;
  return memory->extendForward(a, b, x, y, limit, n);
}

// The backward mirror: equal bytes ending just before x and y.
static inline std::int64_t snakeBackward(SnakeMemory* memory, const char* a,
                                         const char* b, std::int64_t x,
                                         std::int64_t y, std::int64_t limit) {
  if (memory == nullptr) return matchBackward(a + x, b + y, limit);
  constexpr std::int64_t kLong = SnakeMemory::kLongRun;
  const std::int64_t n =
      matchBackward(a + x, b + y, limit < kLong ? limit : kLong);
  if (n < kLong || n == limit) return n;
  return memory->extendBackward(a, b, x, y, limit, n);
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_MATCH_H_
