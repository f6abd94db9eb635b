// Internal to the differencing engine: the steps of one distance, the
// plain way. Every kernel's steps are these, each in its own file's copy,
// compiled for its target.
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
  // The same start point in the cells' own width: the values of a search
  // stay well inside it (cells32Hold), so the + 1 cannot overflow.
  template <typename Cell>
  static Cell startCell(Cell lower, Cell same) {
    return std::max(static_cast<Cell>(lower + 1), same);
  }
  template <typename Cell>
  static Cell further(Cell a, Cell b) {
    return std::max(a, b);
  }
  // The ranks of [lo, hi) whose start points lie a word inside the range,
  // from the furthest start point x of them all: every x is below aWord if
  // that one is, and y = x - k is below bWord on every diagonal k above
  // furthest - bWord, the higher ranks.
  std::pair<std::int64_t, std::int64_t> inside(std::int64_t d,
                                               std::int64_t furthest,
                                               std::int64_t lo,
                                               std::int64_t hi) const {
    if (furthest >= aWord) return {hi, hi};
    // Rank i is diagonal fmid - d + 2i: the least rank with a diagonal
    // above the threshold.
    const std::int64_t t = furthest - bWord - g.fmid + d;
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
  template <typename Cell>
  static Cell startCell(Cell lower, Cell same) {
    return std::min(static_cast<Cell>(same - 1), lower);
  }
  template <typename Cell>
  static Cell further(Cell a, Cell b) {
    return std::min(a, b);
  }
  // Every start point is above aWord if the least one is, and its y = x - k
  // above bWord on every diagonal k below least - bWord, the lower ranks.
  std::pair<std::int64_t, std::int64_t> inside(std::int64_t d,
                                               std::int64_t least,
                                               std::int64_t lo,
                                               std::int64_t hi) const {
    if (least <= aWord) return {lo, lo};
    // Rank i is diagonal bmid - d + 2i: the ranks below the first whose
    // diagonal is at or above the threshold.
    const std::int64_t t = least - bWord - g.bmid + d;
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
// differs), so the work of a rank is its start point and one byte compare.
//
// The start points of all the ranks come first, in a loop of nothing else
// that compilers turn into vector code (with AVX2 in that kernel's copy,
// SSE2 in the portable one), and their extreme says which of them lie a
// word inside the range: most ranks of a search. Those skip the test of
// the bounds, and their loop is a load of the start point, two byte loads
// and a compare; a snake is followed, word by word, out of line. Against
// one loop doing it all, that cut the first search of two program builds
// to about 0.87 of its time in the AVX2 kernel (whose loop already skipped
// the proved tests) and 0.8 in the portable one (whose loop made them all).
template <typename Dir, typename Cell>
void innerRanks(const SearchRange& g, std::int64_t d, const Cell* prev,
                Cell* cur, std::int64_t lo, std::int64_t hi) {
  const Dir dir{g};
  Cell extreme = Dir::startCell(prev[lo - 1], prev[lo]);
  for (std::int64_t i = lo; i < hi; ++i) {
    const Cell x = Dir::startCell(prev[i - 1], prev[i]);
    cur[i] = x;
    extreme = Dir::further(extreme, x);
  }
  const auto [inLo, inHi] = dir.inside(d, extreme, lo, hi);
  auto tested = [&](std::int64_t from, std::int64_t to) {
    std::int64_t k = Dir::mid(g) - d + 2 * from;
    for (std::int64_t i = from; i < to; ++i, k += 2) {
      const std::int64_t x = cur[i];
      cur[i] = static_cast<Cell>(dir.snakeEnd(x, x - k));
    }
  };
  tested(lo, inLo);
  // The ranks proved inside. B[x - k] is read as the byte at (B - k) + x,
  // that base kept as an integer so that no pointer leaves its array.
  const std::uintptr_t aAt = reinterpret_cast<std::uintptr_t>(g.A) + Dir::kByte;
  const std::uintptr_t bAt = reinterpret_cast<std::uintptr_t>(g.B) + Dir::kByte;
  std::uintptr_t bDiagonal =
      bAt - static_cast<std::uintptr_t>(Dir::mid(g) - d + 2 * inLo);
  // Rank i + j of a group of four, its base 2j below the group's. Groups
  // written out by hand: the compiler's own unrolling kept a copy of the
  // rank and of the base for each, and took about 1.05 of the time.
  auto rank = [&](std::int64_t i, std::uintptr_t bGroup, int j) {
    const auto at = static_cast<std::uintptr_t>(std::int64_t{cur[i + j]});
    const std::uintptr_t bBase = bGroup - 2 * static_cast<std::uintptr_t>(j);
    if (*reinterpret_cast<const unsigned char*>(aAt + at) ==
        *reinterpret_cast<const unsigned char*>(bBase + at)) {
      const auto x = static_cast<std::int64_t>(at);
      const auto k = static_cast<std::int64_t>(bAt - bBase);
      cur[i + j] = static_cast<Cell>(dir.snakeInside(x, x - k));
    }
  };
  std::int64_t i = inLo;
  for (; i + 4 <= inHi; i += 4, bDiagonal -= 8) {
    rank(i, bDiagonal, 0);
    rank(i, bDiagonal, 1);
    rank(i, bDiagonal, 2);
    rank(i, bDiagonal, 3);
  }
  for (; i < inHi; ++i, bDiagonal -= 2) rank(i, bDiagonal, 0);
  tested(inHi, hi);
}

// Ranks [lo, hi) of distance d in direction Dir: ranks 0 and d by the
// rules for the outermost diagonals, the rest through innerRanks.
template <typename Dir, typename Cell>
void sweepRanks(const SearchRange& g, std::int64_t d, const Cell* prev,
                Cell* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i < hi && (d == 0 || i == 0)) Dir::one(g, d, prev, cur, i++);
  const std::int64_t inner = std::min(hi, d);
  if (i < inner) {
    innerRanks<Dir>(g, d, prev, cur, i, inner);
    i = inner;
  }
  if (i < hi) Dir::one(g, d, prev, cur, i);  // rank d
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
