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
//
// Its columns of the bit-parallel LCS add four words of a column at once
// (below).
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/lcs_kernel.h"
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

// The columns four words at a time. V' = (V + X) | (V ^ X) with X = V & M
// (lcs_columns.h), where the addition carries from word to word. The four
// lanes' sums V + X come first; a lane generates a carry where its sum
// overflows (its top bit is X's, or V's over a clear top bit of the sum),
// and passes one on where its sum is all ones. With those as the bits of
// G and P, the carries into the lanes are the carries of the 4-bit
// addition (G | P) + G + carry in, and its fifth bit the carry out: a few
// scalar steps for the only chain from word to word, while the lanes'
// work runs in vectors.
constexpr auto kLaneCarries = [] {
  std::array<std::array<std::uint64_t, 4>, 16> lanes{};
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned l = 0; l < 4; ++l) lanes[c][l] = (c >> l) & 1u;
  }
  return lanes;
}();
// The walks' turns for those carries: one less twice the carry.
constexpr auto kLaneTurns = [] {
  std::array<std::array<std::int64_t, 4>, 16> turns{};
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned l = 0; l < 4; ++l) turns[c][l] = ((c >> l) & 1u) ? -1 : 1;
  }
  return turns;
}();

// lcsStep again, in this file's own copy: the engine's inline one, were a
// copy of it compiled here kept by the linker, could run AVX2 code on any
// CPU.
inline std::uint64_t plainStep(std::uint64_t v, std::uint64_t m,
                               std::uint64_t& carry) {
  const std::uint64_t x = v & m;
  const std::uint64_t total = v + x + carry;
  carry = (x | (v & ~total)) >> 63;
  return total | (v ^ x);
}

// Columns [j0, j1) of words [w0, w1), one column at a time (the chains of
// consecutive words overlap in the processor); with Walks, the walks too.
template <bool Walks>
void columnsAvx2(const detail::ColumnBytes& bytes, std::uint64_t* v,
                 std::int64_t* walk, std::size_t w0, std::size_t w1,
                 std::int64_t j0, std::int64_t j1, const std::uint8_t* carryIn,
                 std::uint8_t* carryOut, const detail::WordVisitor* visitor) {
  const __m256i ones = _mm256_set1_epi64x(-1);
  // A walk w is within 63 of zero when w + 63, unsigned, is below 127: a
  // signed compare once both sides have their top bit flipped.
  const __m256i edge = _mm256_set1_epi64x(63);
  const __m256i flip = _mm256_set1_epi64x(INT64_MIN);
  const __m256i limit = _mm256_set1_epi64x(INT64_MIN + 127);
  auto row = [&](std::int64_t j) {
    const auto c = static_cast<unsigned char>(
        bytes.b[bytes.backwards ? bytes.size - j : j - 1]);
    return bytes.match + c * bytes.stride;
  };
  // A tile's slice of the row of M a column takes is a few lines of a
  // table much larger than the core's first cache, one of 256 rows picked
  // by the byte: nothing the processor's prefetch can foresee. One thread
  // sweeping the 30 bands of a pipeline in turn spent 40% of its time in
  // the walks on the loads of M, and 12% once the slice of the column
  // kAhead on was fetched ahead: the middle snake of the unrelated 64 KiB
  // pair took 0.95 of its time on 15 threads, 0.92 on 4, and the diff on
  // all cores 0.96. Down whole columns the prefetch keeps up by itself.
  constexpr std::int64_t kAhead = 4;
  const bool fetch = w1 > w0 && w1 - w0 <= 64;
  const std::size_t sliceBytes = (w1 - w0) * sizeof(std::uint64_t);
  for (std::int64_t j = j0; j < j1; ++j) {
    if (fetch && j + kAhead < j1) {
      const char* const ahead =
          reinterpret_cast<const char*>(row(j + kAhead) + w0);
      for (std::size_t at = 0; at < sliceBytes; at += 64) {
        _mm_prefetch(ahead + at, _MM_HINT_T0);
      }
      _mm_prefetch(ahead + sliceBytes - 1, _MM_HINT_T0);
    }
    const std::uint64_t* const m = row(j);
    std::uint64_t carry = carryIn != nullptr ? carryIn[j - j0] : 0;
    // The words on the visitor's diagonals: 64 w - j <= kHi and 64 w + 63
    // - j >= kLo.
    std::int64_t onLo = 0;
    std::int64_t onHi = -1;
    if constexpr (Walks) {
      const std::int64_t lo = j + visitor->kLo - 63;
      const std::int64_t hi = j + visitor->kHi;
      onLo = lo <= 0 ? 0 : (lo + 63) / 64;
      onHi = hi < 0 ? -1 : hi / 64;
    }
    std::size_t w = w0;
    for (; w + 4 <= w1; w += 4) {
      const __m256i vv =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + w));
      const __m256i mm =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + w));
      const __m256i x = _mm256_and_si256(vv, mm);
      const __m256i sum = _mm256_add_epi64(vv, x);
      const auto g =
          static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
              _mm256_or_si256(x, _mm256_andnot_si256(sum, vv)))));
      const auto p = static_cast<unsigned>(_mm256_movemask_pd(
          _mm256_castsi256_pd(_mm256_cmpeq_epi64(sum, ones))));
      const unsigned lanes = (g | p) + g + static_cast<unsigned>(carry);
      const unsigned into = (lanes ^ p) & 15u;
      carry = lanes >> 4;
      const __m256i total = _mm256_add_epi64(
          sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                   kLaneCarries[into].data())));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + w),
                          _mm256_or_si256(total, _mm256_xor_si256(vv, x)));
      if constexpr (Walks) {
        const __m256i moved = _mm256_add_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(walk + w)),
            _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(kLaneTurns[into].data())));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(walk + w), moved);
        auto near = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(
                limit,
                _mm256_xor_si256(_mm256_add_epi64(moved, edge), flip)))));
        while (near != 0) {
          const std::size_t at = w + static_cast<unsigned>(__builtin_ctz(near));
          const auto word = static_cast<std::int64_t>(at);
          if (word >= onLo && word <= onHi) {
            visitor->visit(visitor->context, v[at], walk[at], at, j);
          }
          near &= near - 1;
        }
      }
    }
    for (; w < w1; ++w) {
      if constexpr (Walks) walk[w] += 1 - 2 * static_cast<std::int64_t>(carry);
      v[w] = plainStep(v[w], m[w], carry);
      if constexpr (Walks) {
        const auto word = static_cast<std::int64_t>(w);
        if (walk[w] > -64 && walk[w] < 64 && word >= onLo && word <= onHi) {
          visitor->visit(visitor->context, v[w], walk[w], w, j);
        }
      }
    }
    if (carryOut != nullptr)
      carryOut[j - j0] = static_cast<std::uint8_t>(carry);
  }
}

void distanceAvx2(const detail::ColumnBytes& bytes, std::uint64_t* v,
                  std::size_t w0, std::size_t w1, std::int64_t j0,
                  std::int64_t j1, const std::uint8_t* carryIn,
                  std::uint8_t* carryOut) {
  columnsAvx2<false>(bytes, v, nullptr, w0, w1, j0, j1, carryIn, carryOut,
                     nullptr);
}

void walksAvx2(const detail::ColumnBytes& bytes, std::uint64_t* v,
               std::int64_t* walk, std::size_t w0, std::size_t w1,
               std::int64_t j0, std::int64_t j1, const std::uint8_t* carryIn,
               std::uint8_t* carryOut, const detail::WordVisitor& visitor) {
  columnsAvx2<true>(bytes, v, walk, w0, w1, j0, j1, carryIn, carryOut,
                    &visitor);
}

constexpr detail::LcsSteps kAvx2Lcs = {&distanceAvx2, &walksAvx2};

}  // namespace

// No code of its own for 64-bit cells: searches that need them (inputs of
// a gigabyte and more) run the portable kernel's.
constinit const SweepKernel kAvx2Kernel = {KernelId::Avx2, "avx2",
                                           &kAvx2Steps32, nullptr, &kAvx2Lcs};

}  // namespace tarvex
