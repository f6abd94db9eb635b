// Internal to the differencing engine: the length of a shortest edit path,
// without the path.
#ifndef TARVEX_DIFF_EDIT_DISTANCE_H_
#define TARVEX_DIFF_EDIT_DISTANCE_H_

#include <cstdint>

#include "tarvex/edit_script.h"

namespace tarvex {
class PhasePool;
}

namespace tarvex::detail {

struct LcsSteps;

// The number of insertions and deletions on a shortest edit path from `a`
// to `b`: |a| + |b| - 2 * LCS(a, b). Costs |a| * |b| / 64 word steps and
// memory for 256 bit vectors of |a| bits, whatever the number of
// differences, so it pays only where that product is small against the
// search it informs. With `pool`, the words are shared among its threads;
// with `steps`, a kernel's own (lcs_kernel.h) sweep the columns.
std::int64_t editDistance(ByteView a, ByteView b, PhasePool* pool = nullptr,
                          const LcsSteps* steps = nullptr);

// The word steps editDistance(a, b) costs, to weigh it before calling.
inline std::uint64_t editDistanceCost(std::uint64_t lenA, std::uint64_t lenB) {
  return (lenA + 63) / 64 * lenB;
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_EDIT_DISTANCE_H_
