// The portable kernel: one diagonal at a time, in plain C++. It is what
// every CPU without a kernel of its own runs, and the yardstick the others
// are tested against.
#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

template <typename Cell>
void forwardPortable(const SearchRange& g, std::int64_t d, const Cell* prev,
                     Cell* cur, std::int64_t lo, std::int64_t hi) {
  for (std::int64_t i = lo; i < hi; ++i) detail::forwardOne(g, d, prev, cur, i);
}

template <typename Cell>
void backwardPortable(const SearchRange& g, std::int64_t d, const Cell* prev,
                      Cell* cur, std::int64_t lo, std::int64_t hi) {
  for (std::int64_t i = lo; i < hi; ++i) {
    detail::backwardOne(g, d, prev, cur, i);
  }
}

template <typename Cell>
constexpr SweepSteps<Cell> kPortableSteps = {&forwardPortable<Cell>,
                                             &backwardPortable<Cell>,
                                             &detail::firstMeetingPlain<Cell>};

}  // namespace

constinit const SweepKernel kPortableKernel = {KernelId::Portable, "portable",
                                               &kPortableSteps<std::int32_t>,
                                               &kPortableSteps<std::int64_t>};

}  // namespace tarvex
