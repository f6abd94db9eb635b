// For the tests of the LCS columns: each runs once for every kernel, with
// the kernel's own steps for the columns (null for the portable kernel,
// whose are the plain loops), or skips where this CPU lacks the kernel.
#ifndef TARVEX_TESTS_DIFF_LCS_KERNELS_H_
#define TARVEX_TESTS_DIFF_LCS_KERNELS_H_

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "diff/sweep.h"

namespace tarvex {

// The kernel by its name in the tests' output.
inline void PrintTo(KernelId id, std::ostream* os) { *os << kernelName(id); }

}  // namespace tarvex

namespace tarvex::detail {

class EveryLcsKernel : public testing::TestWithParam<KernelId> {
 protected:
  void SetUp() override {
    const SweepChoice choice = chooseSweep({GetParam(), std::nullopt}, 1, 1);
    if (!choice.sweep) {
      GTEST_SKIP() << kernelName(GetParam()) << ": " << choice.refused;
    }
    steps_ = choice.sweep->kernel().lcs;
  }
  const LcsSteps* steps() const { return steps_; }

 private:
  const LcsSteps* steps_ = nullptr;
};

inline std::string lcsKernelName(const testing::TestParamInfo<KernelId>& info) {
  return std::string(kernelName(info.param));
}

}  // namespace tarvex::detail

#endif  // TARVEX_TESTS_DIFF_LCS_KERNELS_H_
