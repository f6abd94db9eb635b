// The portable kernel: the plain steps of diagonal_step.h, in plain C++.
// It is what every CPU without a kernel of its own runs, and the yardstick
// the others are tested against.
#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

template <typename Cell>
constexpr SweepSteps<Cell> kPortableSteps = {
    &detail::sweepRanks<detail::PlainForward, Cell>,
    &detail::sweepRanks<detail::PlainBackward, Cell>,
    &detail::firstMeetingPlain<Cell>};

}  // namespace

constinit const SweepKernel kPortableKernel = {
    KernelId::Portable, "portable", &kPortableSteps<std::int32_t>,
    &kPortableSteps<std::int64_t>, nullptr};

}  // namespace tarvex
