// Internal to the differencing engine: one diagonal of one distance, the
// plain way. The portable kernel is these steps in a loop; vector kernels
// use them for the ranks their lanes do not cover.
//
// Internal linkage (static), like match.h: the AVX2 kernel's file includes
// this and is compiled for AVX2, so it must get a copy of its own.
#ifndef TARVEX_DIFF_DIAGONAL_STEP_H_
#define TARVEX_DIFF_DIAGONAL_STEP_H_

#include <cstdint>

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
