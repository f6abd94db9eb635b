// The AVX2 kernel. This file alone is compiled for AVX2 (on x86-64 only),
// and the dispatcher never calls into it on a CPU without it; everything
// here but the kernel's table has internal linkage, so no code of this
// file can stand in for another's.
//
// Its steps are the plain ones of diagonal_step.h in this file's own copy:
// there the pass that finds a stretch's start points runs eight ranks a
// step with AVX2's 32-bit max and min, which baseline x86-64 lacks, and the
// meeting test compares eight ranks at once. Each rank's first byte pair
// is then fetched and compared one by one: the sixteen lanes of a block
// seldom lie close enough for vector loads and shuffles to fetch them
// (on text hardly ever), and where they did, those cost more than they
// saved once the start points came first.
#include <immintrin.h>

#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

std::int64_t firstMeetingAvx2(const std::int32_t* low, std::int64_t lowShift,
                              const std::int32_t* high, std::int64_t highShift,
                              std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  for (; i + 8 <= hi; i += 8) {
    const __m256i l = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(low + i + lowShift));
    const __m256i h = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(high + i + highShift));
    // low > high in every lane means no meeting among these eight.
    const unsigned above = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(l, h))));
    if (above != 0xFF) return i + __builtin_ctz(~above);
  }
  return detail::firstMeetingPlain(low, lowShift, high, highShift, i, hi);
}

constexpr SweepSteps<std::int32_t> kAvx2Steps32 = {
    &detail::sweepRanks<detail::PlainForward, std::int32_t>,
    &detail::sweepRanks<detail::PlainBackward, std::int32_t>,
    &firstMeetingAvx2};

}  // namespace

// No code of its own for 64-bit cells: searches that need them (inputs of
// a gigabyte and more) run the portable kernel's.
constinit const SweepKernel kAvx2Kernel = {KernelId::Avx2, "avx2",
                                           &kAvx2Steps32, nullptr};

}  // namespace tarvex
