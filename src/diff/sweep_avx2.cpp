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

// The rows of M the columns take (lcs_kernel.h).
inline const std::uint64_t* rowOf(const detail::ColumnBytes& bytes,
                                  std::int64_t j) {
  const auto c = static_cast<unsigned char>(
      bytes.b[bytes.backwards ? bytes.size - j : j - 1]);
  return bytes.match + c * bytes.stride;
}

// A tile's slice of the row of M a column takes is a few lines of a table
// much larger than the core's first cache, one of 256 rows picked by the
// byte: nothing the processor's prefetch can foresee. One thread sweeping
// the 30 bands of a pipeline in turn spent 40% of its time in the walks on
// the loads of M, and 12% once the slice of the column kAhead on was
// fetched ahead: the middle snake of the unrelated 64 KiB pair took 0.95
// of its time on 15 threads, 0.92 on 4, and the diff on all cores 0.96.
// Down whole columns the prefetch keeps up by itself.
constexpr std::int64_t kAhead = 4;

inline bool fetchesAhead(std::size_t w0, std::size_t w1) {
  return w1 > w0 && w1 - w0 <= 64;
}

inline void fetchRow(const detail::ColumnBytes& bytes, std::int64_t j,
                     std::size_t w0, std::size_t w1) {
  const char* const ahead = reinterpret_cast<const char*>(rowOf(bytes, j) + w0);
  const std::size_t sliceBytes = (w1 - w0) * sizeof(std::uint64_t);
  for (std::size_t at = 0; at < sliceBytes; at += 64) {
    _mm_prefetch(ahead + at, _MM_HINT_T0);
  }
  _mm_prefetch(ahead + sliceBytes - 1, _MM_HINT_T0);
}

// Words w to w + 3 of a column: v takes the column's row m, carry goes
// from the word below to the word above; returns the carries into the four
// words, lane l's in bit l.
[[gnu::always_inline]] inline unsigned fourWords(std::uint64_t* v,
                                                 const std::uint64_t* m,
                                                 std::size_t w,
                                                 std::uint64_t& carry) {
  const __m256i ones = _mm256_set1_epi64x(-1);
  const __m256i vv =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + w));
  const __m256i mm =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + w));
  const __m256i x = _mm256_and_si256(vv, mm);
  const __m256i sum = _mm256_add_epi64(vv, x);
  const auto g = static_cast<unsigned>(_mm256_movemask_pd(
      _mm256_castsi256_pd(_mm256_or_si256(x, _mm256_andnot_si256(sum, vv)))));
  const auto p = static_cast<unsigned>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(sum, ones))));
  const unsigned lanes = (g | p) + g + static_cast<unsigned>(carry);
  const unsigned into = (lanes ^ p) & 15u;
  carry = lanes >> 4;
  const __m256i total = _mm256_add_epi64(
      sum, _mm256_loadu_si256(
               reinterpret_cast<const __m256i*>(kLaneCarries[into].data())));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + w),
                      _mm256_or_si256(total, _mm256_xor_si256(vv, x)));
  return into;
}

void distanceAvx2(const detail::ColumnBytes& bytes, std::uint64_t* v,
                  std::size_t w0, std::size_t w1, std::int64_t j0,
                  std::int64_t j1, const std::uint8_t* carryIn,
                  std::uint8_t* carryOut) {
  const bool fetch = fetchesAhead(w0, w1);
  for (std::int64_t j = j0; j < j1; ++j) {
    if (fetch && j + kAhead < j1) fetchRow(bytes, j + kAhead, w0, w1);
    const std::uint64_t* const m = rowOf(bytes, j);
    std::uint64_t carry = carryIn != nullptr ? carryIn[j - j0] : 0;
    std::size_t w = w0;
    for (; w + 4 <= w1; w += 4) fourWords(v, m, w, carry);
    for (; w < w1; ++w) v[w] = plainStep(v[w], m[w], carry);
    if (carryOut != nullptr)
      carryOut[j - j0] = static_cast<std::uint8_t>(carry);
  }
}

// The walks of a column stay far from zero in all but a few of its words
// (between unrelated inputs a walk climbs by about 50 a word), and a walk
// moves by one a column: a word whose walk starts a block of K columns 64
// + K or more from zero, or that lies off the visitor's diagonals over the
// whole block, has no visit in it. Such words go through the block as the
// distance's do, and their walks move once at its end, by K less twice the
// carries into the word over the block. Those carries need no count of
// their own: a step changes the clear bits of a word by the carry out less
// the carry in, for any V and M (V + X + c with X = V & M, or'ed with V ^
// X), so the carries into word w are those into w0 and the change of the
// clear bits of the words [w0, w). On one thread the middle snake of the
// unrelated 64 KiB pair took 0.65 of its time so, that of GPL-2 against
// GPL-3 0.69, and the diffs of both 0.82 (blocks of 32 columns and of 128
// did about as well as 64).
//
// No containers: their code instantiated here, compiled for AVX2, is a
// copy the linker could keep for the rest of the engine (and their
// exceptions bring the personality routine's reference), where this
// file's object may export the kernel's table alone. So the clear bits at
// the start of a block are kept in the walks themselves, which the block
// does not read for the words it does not follow, and the runs of words
// it follows are a few on the stack, the last one stretched over any more
// (following a word at every column is always right).
constexpr std::int64_t kBlock = 64;
constexpr std::size_t kRuns = 16;

struct Run {
  std::size_t from;
  std::size_t to;
};

void walksAvx2(const detail::ColumnBytes& bytes, std::uint64_t* v,
               std::int64_t* walk, std::size_t w0, std::size_t w1,
               std::int64_t j0, std::int64_t j1, const std::uint8_t* carryIn,
               std::uint8_t* carryOut, const detail::WordVisitor& visitor) {
  // A walk w is within 63 of zero when w + 63, unsigned, is below 127: a
  // signed compare once both sides have their top bit flipped.
  const __m256i edge = _mm256_set1_epi64x(63);
  const __m256i flip = _mm256_set1_epi64x(INT64_MIN);
  const __m256i limit = _mm256_set1_epi64x(INT64_MIN + 127);
  const bool fetch = fetchesAhead(w0, w1);
  // Words [w0, fours) go four at a time; the few above them are followed
  // at every column.
  const std::size_t fours = w0 + (w1 - w0) / 4 * 4;
  auto clearBits = [](std::uint64_t x) -> std::int64_t {
    return __builtin_popcountll(~x);
  };
  // Calls f(w, below) for the words of [w0, fours) that no run holds, with
  // below the clear bits of the words [w0, w).
  auto unfollowed = [&](const Run* runs, std::size_t count, auto&& f) {
    std::int64_t below = 0;
    std::size_t r = 0;
    for (std::size_t w = w0; w < fours; ++w) {
      if (r < count && w >= runs[r].to) ++r;
      if (r == count || w < runs[r].from) f(w, below);
      below += clearBits(v[w]);
    }
  };
  for (std::int64_t jb = j0; jb < j1; jb += kBlock) {
    const std::int64_t je = j1 - jb < kBlock ? j1 : jb + kBlock;
    const std::int64_t span = je - jb;
    Run runs[kRuns];
    std::size_t count = 0;
    for (std::size_t g = w0; g < fours; g += 4) {
      bool followed = false;
      for (std::size_t w = g; w < g + 4; ++w) {
        const auto first = 64 * static_cast<std::int64_t>(w);
        followed |= walk[w] > -64 - span && walk[w] < 64 + span &&
                    first - (je - 1) <= visitor.kHi &&
                    first + 63 - jb >= visitor.kLo;
      }
      if (!followed) continue;
      if (count > 0 && (runs[count - 1].to == g || count == kRuns)) {
        runs[count - 1].to = g + 4;
      } else {
        runs[count++] = {g, g + 4};
      }
    }
    // The walks the block does not follow take the clear bits below them
    // in, to give back at its end.
    unfollowed(runs, count, [&](std::size_t w, std::int64_t below) {
      walk[w] += 2 * below;
    });
    std::int64_t carriesIn = 0;
    for (std::int64_t j = jb; j < je; ++j) {
      if (fetch && j + kAhead < j1) fetchRow(bytes, j + kAhead, w0, w1);
      const std::uint64_t* const m = rowOf(bytes, j);
      std::uint64_t carry = carryIn != nullptr ? carryIn[j - j0] : 0;
      carriesIn += static_cast<std::int64_t>(carry);
      // The words on the visitor's diagonals: 64 w - j <= kHi and 64 w + 63
      // - j >= kLo.
      const std::int64_t lo = j + visitor.kLo - 63;
      const std::int64_t hi = j + visitor.kHi;
      const std::int64_t onLo = lo <= 0 ? 0 : (lo + 63) / 64;
      const std::int64_t onHi = hi < 0 ? -1 : hi / 64;
      std::size_t w = w0;
      for (std::size_t r = 0; r < count; ++r) {
        for (; w < runs[r].from; w += 4) fourWords(v, m, w, carry);
        for (; w < runs[r].to; w += 4) {
          const unsigned into = fourWords(v, m, w, carry);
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
            const std::size_t at =
                w + static_cast<unsigned>(__builtin_ctz(near));
            const auto word = static_cast<std::int64_t>(at);
            if (word >= onLo && word <= onHi) {
              visitor.visit(visitor.context, v[at], walk[at], at, j);
            }
            near &= near - 1;
          }
        }
      }
      for (; w < fours; w += 4) fourWords(v, m, w, carry);
      for (; w < w1; ++w) {
        walk[w] += 1 - 2 * static_cast<std::int64_t>(carry);
        v[w] = plainStep(v[w], m[w], carry);
        const auto word = static_cast<std::int64_t>(w);
        if (walk[w] > -64 && walk[w] < 64 && word >= onLo && word <= onHi) {
          visitor.visit(visitor.context, v[w], walk[w], w, j);
        }
      }
      if (carryOut != nullptr)
        carryOut[j - j0] = static_cast<std::uint8_t>(carry);
    }
    // ... and move by the block's columns less twice the carries into them.
    unfollowed(runs, count, [&](std::size_t w, std::int64_t below) {
      walk[w] += span - 2 * (carriesIn + below);
    });
  }
}

constexpr detail::LcsSteps kAvx2Lcs = {&distanceAvx2, &walksAvx2};

}  // namespace

// No code of its own for 64-bit cells: searches that need them (inputs of
// a gigabyte and more) run the portable kernel's.
constinit const SweepKernel kAvx2Kernel = {KernelId::Avx2, "avx2",
                                           &kAvx2Steps32, nullptr, &kAvx2Lcs};

}  // namespace tarvex
