// The AVX2 kernel: eight or sixteen diagonals a step. This file alone is
// compiled for AVX2 (on x86-64 only), and the dispatcher never calls into
// it on a CPU without it; everything here but the kernel's table has
// internal linkage, so no code of this file can stand in for another's.
#include <immintrin.h>

#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/match.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

std::int64_t smaller(std::int64_t a, std::int64_t b) { return b < a ? b : a; }

// Which of eight live lanes have A[xs] == B[ys]. Along one distance the
// frontier is nearly a straight line: from one diagonal to the next x
// grows and y shrinks by about one. So the eight bytes of each side
// usually lie in one 32-byte window around the first lane's, fetched with
// two loads and picked apart with shuffles; lanes spread wider (long
// snakes nearby, the ends of an input) are compared one by one.
inline __m128i pickBytes(const unsigned char* window, __m256i offsets) {
  // Byte 0 of every 32-bit lane, gathered into the low eight bytes.
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(offsets, pick);
  const __m128i idx = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed),
                                         _mm256_extracti128_si256(packed, 1));
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i hi =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
  // pshufb looks at the low four bits; bit 4 chooses the half.
  const __m128i upper = _mm_cmpgt_epi8(idx, _mm_set1_epi8(15));
  return _mm_blendv_epi8(_mm_shuffle_epi8(lo, idx), _mm_shuffle_epi8(hi, idx),
                         upper);
}

[[gnu::noinline]] unsigned firstBytesEqual(const SearchRange& g, __m256i xs,
                                           __m256i ys, unsigned live) {
  const std::int64_t xBase = std::int64_t{_mm256_cvtsi256_si32(xs)} - 12;
  const std::int64_t yBase = std::int64_t{_mm256_cvtsi256_si32(ys)} - 19;
  if (xBase >= 0 && xBase + 32 <= g.lenA && yBase >= 0 &&
      yBase + 32 <= g.lenB) {
    const __m256i xi = _mm256_sub_epi32(
        xs, _mm256_set1_epi32(static_cast<std::int32_t>(xBase)));
    const __m256i yi = _mm256_sub_epi32(
        ys, _mm256_set1_epi32(static_cast<std::int32_t>(yBase)));
    const __m256i limit = _mm256_set1_epi32(31);
    // Unsigned: a negative offset reads as huge and fails too.
    const __m256i in =
        _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(xi, limit), xi),
                         _mm256_cmpeq_epi32(_mm256_min_epu32(yi, limit), yi));
    const unsigned inside =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
    if ((inside & live) == live) {
      const __m128i same = _mm_cmpeq_epi8(pickBytes(g.A + xBase, xi),
                                          pickBytes(g.B + yBase, yi));
      return static_cast<unsigned>(_mm_movemask_epi8(same)) & live;
    }
  }
  // Spread too wide for a window (a staircase of long snakes, as where
  // the inputs differ only here and there): gather four bytes per lane,
  // except where that could read past the end of an input.
  const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i liveLanes = _mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(live)), laneBit),
      laneBit);
  const __m256i far = _mm256_or_si256(
      _mm256_cmpgt_epi32(xs, _mm256_set1_epi32(static_cast<int>(g.lenA - 4))),
      _mm256_cmpgt_epi32(ys, _mm256_set1_epi32(static_cast<int>(g.lenB - 4))));
  const __m256i safe = _mm256_andnot_si256(far, liveLanes);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wa = _mm256_mask_i32gather_epi32(
      zero, reinterpret_cast<const int*>(g.A), xs, safe, 1);
  const __m256i wb = _mm256_mask_i32gather_epi32(
      zero, reinterpret_cast<const int*>(g.B), ys, safe, 1);
  const __m256i equal = _mm256_and_si256(
      safe, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_xor_si256(wa, wb),
                                                _mm256_set1_epi32(0xFF)),
                               zero));
  unsigned same =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
  const unsigned rest =
      live &
      ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(safe)));
  if (rest != 0) {
    alignas(32) std::int32_t xv[8];
    alignas(32) std::int32_t yv[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xv), xs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(yv), ys);
    for (unsigned bits = rest; bits != 0; bits &= bits - 1) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
      same |= static_cast<unsigned>(g.A[xv[lane]] == g.B[yv[lane]]) << lane;
    }
  }
  return same;
}

// Sixteen lanes at once, as two vectors of eight: the same windows, with
// the lane offsets packed into one byte vector. Packing interleaves lanes
// by halves (0-3, 8-11, 4-7, 12-15); comparing both sides in that order
// and swapping the middle nibbles of the result undoes it.
[[gnu::always_inline]] inline __m128i packOffsets(__m256i lo, __m256i hi) {
  const __m256i words = _mm256_packs_epi32(lo, hi);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

[[gnu::always_inline]] inline __m128i pickBytes16(const unsigned char* window,
                                                  __m128i idx) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i hi =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
  const __m128i upper = _mm_cmpgt_epi8(idx, _mm_set1_epi8(15));
  return _mm_blendv_epi8(_mm_shuffle_epi8(lo, idx), _mm_shuffle_epi8(hi, idx),
                         upper);
}

// The smallest of eight lanes.
[[gnu::always_inline]] inline std::int32_t smallestLane(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_cvtsi256_si32(v);
}

// Lanes whose offset lies in [0, 31]; unsigned, so negative ones fail too.
[[gnu::always_inline]] inline __m256i inside(__m256i offsets) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(offsets, _mm256_set1_epi32(31)),
                            offsets);
}

[[gnu::always_inline]] inline unsigned firstBytesEqual16(const SearchRange& g,
                                                         __m256i x0, __m256i x1,
                                                         __m256i y0, __m256i y1,
                                                         unsigned live) {
  // Windows start at the smallest position of each side, so that a ragged
  // frontier (snakes nearby) still fits as long as it spans 32 bytes.
  const std::int64_t xBase = smallestLane(_mm256_min_epi32(x0, x1));
  const std::int64_t yBase = smallestLane(_mm256_min_epi32(y0, y1));
  if (xBase >= 0 && xBase + 32 <= g.lenA && yBase >= 0 &&
      yBase + 32 <= g.lenB) {
    const __m256i xb = _mm256_set1_epi32(static_cast<std::int32_t>(xBase));
    const __m256i yb = _mm256_set1_epi32(static_cast<std::int32_t>(yBase));
    const __m256i xi0 = _mm256_sub_epi32(x0, xb);
    const __m256i xi1 = _mm256_sub_epi32(x1, xb);
    const __m256i yi0 = _mm256_sub_epi32(y0, yb);
    const __m256i yi1 = _mm256_sub_epi32(y1, yb);
    const unsigned in0 = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_and_si256(inside(xi0), inside(yi0)))));
    const unsigned in1 = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_and_si256(inside(xi1), inside(yi1)))));
    if (((in0 | in1 << 8) & live) == live) {
      const __m128i same =
          _mm_cmpeq_epi8(pickBytes16(g.A + xBase, packOffsets(xi0, xi1)),
                         pickBytes16(g.B + yBase, packOffsets(yi0, yi1)));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(same));
      const unsigned ordered =
          (m & 0xF00Fu) | ((m & 0x00F0u) << 4) | ((m & 0x0F00u) >> 4);
      return ordered & live;
    }
  }
  return firstBytesEqual(g, x0, y0, live & 0xFF) |
         firstBytesEqual(g, x1, y1, live >> 8) << 8;
}

// Eight diagonals at a time. The start points are one max (min) of two
// shifted loads; the first bytes of all eight snakes are fetched with one
// gather per input and compared together, and only diagonals whose first
// bytes agree (rare on data that differs) fall back to the scalar snake.
// Lanes whose four-byte gather could run past the end of an input take the
// scalar path too.
void forwardAvx2(const SearchRange& g, std::int64_t d, const std::int32_t* prev,
                 std::int32_t* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i == 0) detail::forwardOne(g, d, prev, cur, i++);
  const std::int64_t inner = smaller(hi, d);  // rank d is scalar
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i aHi = _mm256_set1_epi32(static_cast<std::int32_t>(g.aHi));
  const __m256i bHi = _mm256_set1_epi32(static_cast<std::int32_t>(g.bHi));
  const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  for (; i + 16 <= inner; i += 16) {
    __m256i x[2];
    __m256i y[2];
    unsigned liveBits = 0;
    for (int h = 0; h < 2; ++h) {
      const std::int64_t at = i + 8 * h;
      const __m256i right = _mm256_add_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at - 1)),
          one);
      const __m256i down =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at));
      x[h] = _mm256_max_epi32(right, down);
      const __m256i k = _mm256_add_epi32(
          _mm256_set1_epi32(static_cast<std::int32_t>(g.fmid - d + 2 * at)),
          steps);
      y[h] = _mm256_sub_epi32(x[h], k);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + at), x[h]);
      const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(aHi, x[h]),
                                            _mm256_cmpgt_epi32(bHi, y[h]));
      liveBits |=
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(live)))
          << (8 * h);
    }
    if (liveBits == 0) continue;
    unsigned todo = firstBytesEqual16(g, x[0], x[1], y[0], y[1], liveBits);
    while (todo != 0) {
      const std::int64_t r = i + __builtin_ctz(todo);
      todo &= todo - 1;
      std::int64_t px = cur[r];
      const std::int64_t py = px - (g.fmid - d + 2 * r);
      px += detail::snakeForward(g.memory, reinterpret_cast<const char*>(g.A),
                                 reinterpret_cast<const char*>(g.B), px, py,
                                 smaller(g.aHi - px, g.bHi - py));
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i + 8 <= inner; i += 8) {
    const __m256i right = _mm256_add_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 1)),
        one);
    const __m256i down =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
    const __m256i x = _mm256_max_epi32(right, down);
    const __m256i k = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<std::int32_t>(g.fmid - d + 2 * i)),
        steps);
    const __m256i y = _mm256_sub_epi32(x, k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + i), x);
    const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(aHi, x),
                                          _mm256_cmpgt_epi32(bHi, y));
    const unsigned liveBits =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(live)));
    if (liveBits == 0) continue;
    unsigned todo = firstBytesEqual(g, x, y, liveBits);
    while (todo != 0) {
      const std::int64_t r = i + __builtin_ctz(todo);
      todo &= todo - 1;
      std::int64_t px = cur[r];
      const std::int64_t py = px - (g.fmid - d + 2 * r);
      px += detail::snakeForward(g.memory, reinterpret_cast<const char*>(g.A),
                                 reinterpret_cast<const char*>(g.B), px, py,
                                 smaller(g.aHi - px, g.bHi - py));
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i < hi; ++i) detail::forwardOne(g, d, prev, cur, i);
}

// The mirror image: start points are a min, and the byte before each start
// point is compared, gathered from four bytes that end at it.
void backwardAvx2(const SearchRange& g, std::int64_t d,
                  const std::int32_t* prev, std::int32_t* cur, std::int64_t lo,
                  std::int64_t hi) {
  std::int64_t i = lo;
  if (i == 0) detail::backwardOne(g, d, prev, cur, i++);
  const std::int64_t inner = smaller(hi, d);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i aLo = _mm256_set1_epi32(static_cast<std::int32_t>(g.aLo));
  const __m256i bLo = _mm256_set1_epi32(static_cast<std::int32_t>(g.bLo));
  const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  for (; i + 16 <= inner; i += 16) {
    __m256i x[2];
    __m256i y[2];
    unsigned liveBits = 0;
    for (int h = 0; h < 2; ++h) {
      const std::int64_t at = i + 8 * h;
      const __m256i left = _mm256_sub_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at)), one);
      const __m256i up =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at - 1));
      x[h] = _mm256_min_epi32(left, up);
      const __m256i k = _mm256_add_epi32(
          _mm256_set1_epi32(static_cast<std::int32_t>(g.bmid - d + 2 * at)),
          steps);
      y[h] = _mm256_sub_epi32(x[h], k);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + at), x[h]);
      const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(x[h], aLo),
                                            _mm256_cmpgt_epi32(y[h], bLo));
      liveBits |=
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(live)))
          << (8 * h);
      x[h] = _mm256_sub_epi32(x[h], one);
      y[h] = _mm256_sub_epi32(y[h], one);
    }
    if (liveBits == 0) continue;
    unsigned todo = firstBytesEqual16(g, x[0], x[1], y[0], y[1], liveBits);
    while (todo != 0) {
      const std::int64_t r = i + __builtin_ctz(todo);
      todo &= todo - 1;
      std::int64_t px = cur[r];
      const std::int64_t py = px - (g.bmid - d + 2 * r);
      px -= detail::snakeBackward(g.memory, reinterpret_cast<const char*>(g.A),
                                  reinterpret_cast<const char*>(g.B), px, py,
                                  smaller(px - g.aLo, py - g.bLo));
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i + 8 <= inner; i += 8) {
    const __m256i left = _mm256_sub_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i)), one);
    const __m256i up =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 1));
    const __m256i x = _mm256_min_epi32(left, up);
    const __m256i k = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<std::int32_t>(g.bmid - d + 2 * i)),
        steps);
    const __m256i y = _mm256_sub_epi32(x, k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + i), x);
    const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(x, aLo),
                                          _mm256_cmpgt_epi32(y, bLo));
    const unsigned liveBits =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(live)));
    if (liveBits == 0) continue;
    unsigned todo = firstBytesEqual(g, _mm256_sub_epi32(x, one),
                                    _mm256_sub_epi32(y, one), liveBits);
    while (todo != 0) {
      const std::int64_t r = i + __builtin_ctz(todo);
      todo &= todo - 1;
      std::int64_t px = cur[r];
      const std::int64_t py = px - (g.bmid - d + 2 * r);
      if (px > g.aLo && py > g.bLo) {
        px -=
            detail::snakeBackward(g.memory, reinterpret_cast<const char*>(g.A),
                                  reinterpret_cast<const char*>(g.B), px, py,
                                  smaller(px - g.aLo, py - g.bLo));
      }
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i < hi; ++i) detail::backwardOne(g, d, prev, cur, i);
}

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

constexpr SweepSteps<std::int32_t> kAvx2Steps32 = {&forwardAvx2, &backwardAvx2,
                                                   &firstMeetingAvx2};

}  // namespace

// No code of its own for 64-bit cells: searches that need them (inputs of
// a gigabyte and more) run the portable kernel's.
constinit const SweepKernel kAvx2Kernel = {KernelId::Avx2, "avx2",
                                           &kAvx2Steps32, nullptr};

}  // namespace tarvex
