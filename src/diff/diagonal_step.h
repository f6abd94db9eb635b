// Internal to the differencing engine: one diagonal of one distance, the
// plain way. The portable kernel is these steps in a loop; vector kernels
// use them for the ranks their lanes do not cover.
//
// Internal linkage (static, or an unnamed namespace), like match.h: the
// AVX2 kernel's file includes this and is compiled for AVX2, so it must get
// a copy of its own.
#ifndef TARVEX_DIFF_DIAGONAL_STEP_H_
#define TARVEX_DIFF_DIAGONAL_STEP_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "diff/match.h"
#include "diff/sweep.h"

namespace tarvex::detail {

// The forward search's furthest x on rank i at distance d, before and after
// following the snake. The rules for the outermost diagonals come first:
// the lowest takes a step down from its neighbour, the highest a step right.
template <typename Cell>
static inline void forwardOne(const SearchRange& g, std::int64_t d,
                              const Cell* prev, Cell* cur, std::int64_t i) {
  std::int64_t x;
  if (d == 0) {
    x = g.aLo;
  } else if (i == 0) {
    x = prev[0];
  } else if (i == d) {
    x = std::int64_t{prev[d - 1]} + 1;
  } else {
    const std::int64_t right = std::int64_t{prev[i - 1]} + 1;
    const std::int64_t down = prev[i];
    x = right > down ? right : down;
  }
  const std::int64_t y = x - (g.fmid - d + 2 * i);
  if (x < g.aHi && y < g.bHi) {
    const std::int64_t room = g.aHi - x < g.bHi - y ? g.aHi - x : g.bHi - y;
    x += snakeForward(g.memory, reinterpret_cast<const char*>(g.A),
                      reinterpret_cast<const char*>(g.B), x, y, room);
  }
  cur[i] = static_cast<Cell>(x);
}

// The backward search's smallest x on rank i at distance d. The highest
// diagonal takes a step up, the lowest a step left.
template <typename Cell>
static inline void backwardOne(const SearchRange& g, std::int64_t d,
                               const Cell* prev, Cell* cur, std::int64_t i) {
  std::int64_t x;
  if (d == 0) {
    x = g.aHi;
  } else if (i == d) {
    x = prev[d - 1];
  } else if (i == 0) {
    x = std::int64_t{prev[0]} - 1;
  } else {
    const std::int64_t left = std::int64_t{prev[i]} - 1;
    const std::int64_t up = prev[i - 1];
    x = left < up ? left : up;
  }
  const std::int64_t y = x - (g.bmid - d + 2 * i);
  if (x > g.aLo && y > g.bLo) {
    const std::int64_t room = x - g.aLo < y - g.bLo ? x - g.aLo : y - g.bLo;
    x -= snakeBackward(g.memory, reinterpret_cast<const char*>(g.A),
                       reinterpret_cast<const char*>(g.B), x, y, room);
  }
  cur[i] = static_cast<Cell>(x);
}

// The inner ranks' loop with its two directions. Not static functions but
// a class and templates, so they sit in an unnamed namespace to keep the
// same internal linkage.
namespace {

// Eight bytes as one little-endian word (every target we build).
std::uint64_t wordAt(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Forward x and y only grow from (aLo, bLo), so only the upper ends of the
// ranges need a test: x < aHi and y < bHi, both at once by the sign of
// (x - aHi) & (y - bHi). Rank i starts from ranks i - 1 (a step right)
// and i (a step down) of the distance before.
struct PlainForward {
  const SearchRange& g;
  const unsigned char* const A = g.A;
  const unsigned char* const B = g.B;
  const std::int64_t aEnd = g.aHi;
  const std::int64_t bEnd = g.bHi;

  static std::int64_t mid(const SearchRange& r) { return r.fmid; }
  // Where the first byte pair of a snake from x lies: at x.
  static constexpr std::uintptr_t kByte = 0;
  template <typename Cell>
  static void one(const SearchRange& r, std::int64_t d, const Cell* prev,
                  Cell* cur, std::int64_t i) {
    forwardOne(r, d, prev, cur, i);
  }
  static std::int64_t start(std::int64_t lower, std::int64_t same) {
    return lower + 1 > same ? lower + 1 : same;
  }
  // The end of the snake from (x, y). Most first byte pairs differ, and
  // the branch that says so is one the processor guesses right, so that it
  // runs on into the next diagonals. Where a whole word of each side lies
  // inside the range, a snake shorter than a word (most snakes, on text)
  // ends here from one compare of two words; a longer one, or one near
  // the ends, is followed out of line. (The first case is snakeInside
  // spelt out: g++ 12 lays the plain loop out some 10% slower when it is
  // a call.)
  std::int64_t snakeEnd(std::int64_t x, std::int64_t y) const {
    if (((x - aWord) & (y - bWord)) < 0) {
      if (A[x] != B[y]) return x;
      if (const std::uint64_t diff = wordAt(A + x) ^ wordAt(B + y)) {
        return x + __builtin_ctzll(diff) / 8;
      }
      return follow(x, y);
    }
    if (((x - aEnd) & (y - bEnd)) < 0 && A[x] == B[y]) return follow(x, y);
    return x;
  }
  // The same where x < aWord and y < bWord are known to hold.
  std::int64_t snakeInside(std::int64_t x, std::int64_t y) const {
    if (A[x] != B[y]) return x;
    if (const std::uint64_t diff = wordAt(A + x) ^ wordAt(B + y)) {
      return x + __builtin_ctzll(diff) / 8;
    }
    return follow(x, y);
  }
  // The ranks of [lo, hi) whose start points lie a word inside the range,
  // from the furthest x the distance before holds: a start point is at
  // most one past it, and its y = x - k is below bWord on every diagonal
  // k above furthest + 1 - bWord, the higher ranks.
  template <typename Cell>
  std::pair<std::int64_t, std::int64_t> inside(std::int64_t d, const Cell* prev,
                                               std::int64_t lo,
                                               std::int64_t hi) const {
    Cell furthest = prev[lo - 1];
    for (std::int64_t i = lo; i < hi; ++i)
      furthest = std::max(furthest, prev[i]);
    if (std::int64_t{furthest} + 1 >= aWord) return {hi, hi};
    // Rank i is diagonal fmid - d + 2i: the least rank with a diagonal
    // above the threshold.
    const std::int64_t t = std::int64_t{furthest} + 1 - bWord - g.fmid + d;
    const std::int64_t first = (t >= 0 ? t / 2 : -((1 - t) / 2)) + 1;
    return {std::clamp(first, lo, hi), hi};
  }
  // x + 8 <= aEnd and y + 8 <= bEnd, as x < aWord and y < bWord.
  const std::int64_t aWord = aEnd - 7;
  const std::int64_t bWord = bEnd - 7;
  [[gnu::noinline]] std::int64_t follow(std::int64_t x, std::int64_t y) const {
    return x + snakeForward(g.memory, reinterpret_cast<const char*>(g.A),
                            reinterpret_cast<const char*>(g.B), x, y,
                            std::min(aEnd - x, bEnd - y));
  }
};

// The mirror: backward x and y only shrink from (aHi, bHi), and rank i
// starts from ranks i (a step left) and i - 1 (a step up).
struct PlainBackward {
  const SearchRange& g;
  const unsigned char* const A = g.A;
  const unsigned char* const B = g.B;
  const std::int64_t aEnd = g.aLo;
  const std::int64_t bEnd = g.bLo;

  static std::int64_t mid(const SearchRange& r) { return r.bmid; }
  // Just before x (minus one, as an unsigned offset).
  static constexpr std::uintptr_t kByte = ~std::uintptr_t{0};
  template <typename Cell>
  static void one(const SearchRange& r, std::int64_t d, const Cell* prev,
                  Cell* cur, std::int64_t i) {
    backwardOne(r, d, prev, cur, i);
  }
  static std::int64_t start(std::int64_t lower, std::int64_t same) {
    return same - 1 < lower ? same - 1 : lower;
  }
  // The bytes just before (x, y), a word at a time as forward; the first
  // difference is then the highest differing byte of the words.
  std::int64_t snakeEnd(std::int64_t x, std::int64_t y) const {
    if (((aWord - x) & (bWord - y)) < 0) {
      if (A[x - 1] != B[y - 1]) return x;
      if (const std::uint64_t diff = wordAt(A + x - 8) ^ wordAt(B + y - 8)) {
        return x - __builtin_clzll(diff) / 8;
      }
      return follow(x, y);
    }
    if (((aEnd - x) & (bEnd - y)) < 0 && A[x - 1] == B[y - 1]) {
      return follow(x, y);
    }
    return x;
  }
  // The same where aWord < x and bWord < y are known to hold.
  std::int64_t snakeInside(std::int64_t x, std::int64_t y) const {
    if (A[x - 1] != B[y - 1]) return x;
    if (const std::uint64_t diff = wordAt(A + x - 8) ^ wordAt(B + y - 8)) {
      return x - __builtin_clzll(diff) / 8;
    }
    return follow(x, y);
  }
  // A start point is at least one below the least x of the distance
  // before, and its y = x - k above bWord on every diagonal k below
  // least - 1 - bWord, the lower ranks.
  template <typename Cell>
  std::pair<std::int64_t, std::int64_t> inside(std::int64_t d, const Cell* prev,
                                               std::int64_t lo,
                                               std::int64_t hi) const {
    Cell least = prev[lo - 1];
    for (std::int64_t i = lo; i < hi; ++i) least = std::min(least, prev[i]);
    if (std::int64_t{least} - 1 <= aWord) return {lo, lo};
    // Rank i is diagonal bmid - d + 2i: the ranks below the first whose
    // diagonal is at or above the threshold.
    const std::int64_t t = std::int64_t{least} - 1 - bWord - g.bmid + d;
    const std::int64_t end = t > 0 ? (t + 1) / 2 : -((-t) / 2);
    return {lo, std::clamp(end, lo, hi)};
  }
  // x - 8 >= aEnd and y - 8 >= bEnd, as aWord < x and bWord < y.
  const std::int64_t aWord = aEnd + 7;
  const std::int64_t bWord = bEnd + 7;
  [[gnu::noinline]] std::int64_t follow(std::int64_t x, std::int64_t y) const {
    return x - snakeBackward(g.memory, reinterpret_cast<const char*>(g.A),
                             reinterpret_cast<const char*>(g.B), x, y,
                             std::min(x - aEnd, y - bEnd));
  }
};

// Ranks [lo, hi) of distance d, all inner ones (0 < lo, hi <= d). Most
// diagonals of a search have no snake at all (their first byte pair
// differs), so this does only the start point and one byte compare, with
// everything it needs in registers; a snake is followed, word by word, out
// of line.
//
// With `findInside`, the ranks whose start points provably lie a word
// inside the range skip the test of the bounds, which is most ranks of a
// search. Proving it costs a pass over the distance before: in vector code
// (the AVX2 kernel's copy) that costs less than the tests it spares, and
// with the loop below a search of text takes about 0.8 of the time; in
// plain code the pass costs more (about 1.05 to 1.1).
template <typename Dir, typename Cell, bool findInside = false>
void innerRanks(const SearchRange& g, std::int64_t d, const Cell* prev,
                Cell* cur, std::int64_t lo, std::int64_t hi) {
  const Dir dir{g};
  const auto [inLo, inHi] =
      findInside ? dir.inside(d, prev, lo, hi) : std::pair{hi, hi};
  auto tested = [&](std::int64_t from, std::int64_t to) {
    std::int64_t k = Dir::mid(g) - d + 2 * from;
    std::int64_t lower = prev[from - 1];  // rank i - 1 of the distance before
    for (std::int64_t i = from; i < to; ++i, k += 2) {
      const std::int64_t same = prev[i];
      std::int64_t x = Dir::start(lower, same);
      lower = same;
      cur[i] = static_cast<Cell>(dir.snakeEnd(x, x - k));
    }
  };
  tested(lo, inLo);
  // The ranks proved inside. B[x - k] is read as the byte at (B - k) + x,
  // that base kept as an integer so that no pointer leaves its array: a
  // few instructions fewer a rank, and unrolled, about 0.9 of the time of
  // the first search of two program builds (0.97 without the unrolling;
  // unrolling the tested loop, the portable kernel's too, gave nothing).
  if (inLo < inHi) {
    const std::uintptr_t aAt =
        reinterpret_cast<std::uintptr_t>(g.A) + Dir::kByte;
    const std::uintptr_t bAt =
        reinterpret_cast<std::uintptr_t>(g.B) + Dir::kByte;
    std::uintptr_t bDiagonal =
        bAt - static_cast<std::uintptr_t>(Dir::mid(g) - d + 2 * inLo);
    std::int64_t lower = prev[inLo - 1];
#pragma GCC unroll 4
    for (std::int64_t i = inLo; i < inHi; ++i, bDiagonal -= 2) {
      const std::int64_t same = prev[i];
      const std::int64_t x = Dir::start(lower, same);
      lower = same;
      const auto at = static_cast<std::uintptr_t>(x);
      if (*reinterpret_cast<const unsigned char*>(aAt + at) !=
          *reinterpret_cast<const unsigned char*>(bDiagonal + at)) {
        cur[i] = static_cast<Cell>(x);
      } else {
        const auto k = static_cast<std::int64_t>(bAt - bDiagonal);
        cur[i] = static_cast<Cell>(dir.snakeInside(x, x - k));
      }
    }
  }
  tested(inHi, hi);
}

}  // namespace

// Meetings are rare, so ranks go in blocks tested without a branch (which
// compilers turn into vector code), and only a block that has one is
// searched for it.
template <typename Cell>
static inline std::int64_t firstMeetingPlain(const Cell* low,
                                             std::int64_t lowShift,
                                             const Cell* high,
                                             std::int64_t highShift,
                                             std::int64_t lo, std::int64_t hi) {
  constexpr std::int64_t kBlock = 16;
  std::int64_t i = lo;
  for (; i + kBlock <= hi; i += kBlock) {
    bool met = false;
    for (std::int64_t j = i; j < i + kBlock; ++j) {
      met |= low[j + lowShift] <= high[j + highShift];
    }
    if (met) break;
  }
  for (; i < hi; ++i) {
    if (low[i + lowShift] <= high[i + highShift]) return i;
  }
  return -1;
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_DIAGONAL_STEP_H_
