// Internal to the differencing engine: the middle snake of a range found
// from bit-parallel LCS columns instead of by sweeping the frontiers.
#ifndef TARVEX_DIFF_LCS_SNAKE_H_
#define TARVEX_DIFF_LCS_SNAKE_H_

#include <cstdint>
#include <optional>

#include "diff/edit_distance.h"
#include "tarvex/edit_script.h"

namespace tarvex {
class PhasePool;
}

namespace tarvex::detail {

// A point of the edit graph of `a` against `b`: x bytes of a and y of b.
struct LcsPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// Columns a middle snake may start from, and keeps for the parts of its
// range (SavedColumns): those from the range's start, over its bytes from
// the start, serve the part before the snake's point, which starts there
// too; those from its end, over the bytes read from the end, the part
// after it. The bits stand for the bytes of a where `overA`, else for
// those of b.
struct SnakeColumns {
  bool overA = true;
  SavedColumns fromStart;
  SavedColumns fromEnd;
};

// The point the middle-snake search returns for `a` against `b` (both
// non-empty, first bytes differing, last bytes differing), given their
// number of differing bytes D. It is reached with ceil(D / 2) edits. Costs
// about three times what editDistance(a, b) costs, and memory for 512 bit
// vectors of |a| bits, whatever D is: it pays where D is large against the
// lengths, as between unrelated or much rewritten inputs. Returns nothing
// when D is not the number of differing bytes of a and b. With `pool`, up
// to `threads` of its threads share the words; with `steps`, a kernel's
// own (lcs_kernel.h) sweep the columns.
//
// With `columns` holding columns from either end, the bits go over the
// side `overA` names, else over the shorter one (a if they are as long),
// and `overA` says which on return. On three threads or more, where the
// passes go in turn, a pass from an end whose columns it holds runs in
// stretches from them, side by side, instead of sharing the words in
// bands. A pass that ran on threads where the lengths are close against D
// (their parts may take its columns) leaves its own columns there on
// return, in place of what the caller gave for its end.
std::optional<LcsPoint> lcsMiddleSnake(ByteView a, ByteView b,
                                       std::int64_t differing,
                                       PhasePool* pool = nullptr,
                                       unsigned threads = 1,
                                       const LcsSteps* steps = nullptr,
                                       SnakeColumns* columns = nullptr);

// The word steps lcsMiddleSnake(a, b, D) costs, to weigh it before calling.
inline std::uint64_t lcsMiddleSnakeCost(std::uint64_t lenA,
                                        std::uint64_t lenB) {
  return 3 * editDistanceCost(lenA, lenB);
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_LCS_SNAKE_H_
