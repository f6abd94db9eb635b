// Internal to the differencing engine: the length of a shortest edit path,
// without the path.
#ifndef TARVEX_DIFF_EDIT_DISTANCE_H_
#define TARVEX_DIFF_EDIT_DISTANCE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tarvex/edit_script.h"

namespace tarvex {
class PhasePool;
}

namespace tarvex::detail {

struct LcsSteps;
class MatchTable;

// Columns of the bit-parallel LCS (lcs_columns.h) kept on the way, for a
// middle snake of the same range or of a part of it from the same start
// (lcs_snake.h): column s, the one that has taken s * every bytes, at
// stride * s, for s below count (none where count is 0). A column holds
// for a part too: its bits below the length of the part's side are the
// part's, since the LCS of two prefixes does not depend on what follows
// them. `match` is the table of M of the range itself, if kept.
struct SavedColumns {
  std::shared_ptr<const std::uint64_t[]> bits;
  std::size_t stride = 0;
  std::int64_t every = 0;
  std::size_t count = 0;
  std::shared_ptr<const MatchTable> match;

  const std::uint64_t* column(std::size_t s) const {
    return bits.get() + stride * s;
  }
};

// A sweep of `chunks` chunks of columns saves the column at the end of
// every this many: at most 256 besides the first, whose memory is about
// that of the sweep's table of M whatever the length of b.
inline std::size_t savedSpacing(std::size_t chunks) {
  constexpr std::size_t kMostSaved = 256;
  return std::max<std::size_t>(1, (chunks + kMostSaved - 1) / kMostSaved);
}

// The number of insertions and deletions on a shortest edit path from `a`
// to `b`: |a| + |b| - 2 * LCS(a, b). Costs |a| * |b| / 64 word steps and
// memory for 256 bit vectors of |a| bits, whatever the number of
// differences, so it pays only where that product is small against the
// search it informs. With `pool`, the words are shared among its threads;
// with `steps`, a kernel's own (lcs_kernel.h) sweep the columns; with
// `keep`, on threads, its table and its columns every 512 bytes of b (or a
// multiple of that, savedSpacing) are kept there, for a middle snake to
// start from.
std::int64_t editDistance(ByteView a, ByteView b, PhasePool* pool = nullptr,
                          const LcsSteps* steps = nullptr,
                          SavedColumns* keep = nullptr);

// The word steps editDistance(a, b) costs, to weigh it before calling.
inline std::uint64_t editDistanceCost(std::uint64_t lenA, std::uint64_t lenB) {
  return (lenA + 63) / 64 * lenB;
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_EDIT_DISTANCE_H_
