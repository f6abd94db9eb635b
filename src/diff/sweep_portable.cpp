// The portable kernel: one diagonal at a time, in plain C++. It is what
// every CPU without a kernel of its own runs, and the yardstick the others
// are tested against.
//
// The inner ranks go through detail::innerRanks, the outermost ones, 0
// and d, through the plain steps; both are in diagonal_step.h.
#include <algorithm>
#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

template <typename Dir, typename Cell>
void sweepPortable(const SearchRange& g, std::int64_t d, const Cell* prev,
                   Cell* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i < hi && (d == 0 || i == 0)) Dir::one(g, d, prev, cur, i++);
  const std::int64_t inner = std::min(hi, d);
  if (i < inner) {
    detail::innerRanks<Dir>(g, d, prev, cur, i, inner);
    i = inner;
  }
  if (i < hi) Dir::one(g, d, prev, cur, i);  // rank d
}

template <typename Cell>
constexpr SweepSteps<Cell> kPortableSteps = {
    &sweepPortable<detail::PlainForward, Cell>,
    &sweepPortable<detail::PlainBackward, Cell>,
    &detail::firstMeetingPlain<Cell>};

}  // namespace

constinit const SweepKernel kPortableKernel = {KernelId::Portable, "portable",
                                               &kPortableSteps<std::int32_t>,
                                               &kPortableSteps<std::int64_t>};

}  // namespace tarvex
