#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "diff/match.h"
#include "diff/workers.h"
#include "tarvex/diff.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARVEX_HAVE_AVX2_KERNELS 1
#endif

namespace tarvex {

// Parts of one diff may be marked on several threads at once. Their ranges
// never overlap, but two may share a word at their ends, so partial words
// are set with an atomic OR; whole words belong to one range alone.
void ChangeMarks::setRange(std::size_t lo, std::size_t hi) {
  auto orInto = [this](std::size_t word, std::uint64_t bits) {
    std::atomic_ref<std::uint64_t>(words_[word])
        .fetch_or(bits, std::memory_order_relaxed);
  };
  if (lo >= hi) return;
  const std::uint64_t all = ~std::uint64_t{0};
  if (lo / 64 == (hi - 1) / 64) {
    const std::size_t width = hi - lo;
    orInto(lo / 64, (width == 64 ? all : ((std::uint64_t{1} << width) - 1))
                        << (lo % 64));
    return;
  }
  if (lo % 64 != 0) {
    orInto(lo / 64, all << (lo % 64));
    lo += 64 - lo % 64;
  }
  for (; hi - lo >= 64; lo += 64) words_[lo / 64] = all;
  if (lo < hi) orInto(lo / 64, all >> (64 - (hi - lo)));
}

std::size_t ChangeMarks::findNext(std::size_t from, bool value) const {
  if (from >= size_) return size_;
  const std::uint64_t flip = value ? 0 : ~std::uint64_t{0};
  std::size_t w = from / 64;
  // Bits below `from` in its word are masked off before looking.
  std::uint64_t bits = (words_[w] ^ flip) & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == words_.size()) return size_;
    bits = words_[w] ^ flip;
  }
  return std::min(size_, w * 64 + __builtin_ctzll(bits));
}

namespace {

// Everything one search needs to know about its range. Diagonal k = x - y.
// At distance d the forward search holds the diagonals fmid - d, fmid - d +
// 2, ..., fmid + d; the one of rank i is fmid - d + 2i. Likewise backward
// around bmid. Ranks make each distance's values one dense array, computed
// from the previous distance's array alone:
//   forward  rank i from ranks i - 1 (a step right) and i (a step down)
//   backward rank i from ranks i (a step left) and i - 1 (a step up)
struct Geometry {
  const unsigned char* A;
  const unsigned char* B;
  std::int64_t lenA;  // whole sequences: bounds for vector loads
  std::int64_t lenB;
  std::int64_t aLo, aHi, bLo, bHi;
  std::int64_t fmid, bmid, delta;
  bool odd;
  std::int64_t dLast;
  Frontier* forwardRuns;  // where long snakes are remembered
  Frontier* backwardRuns;
};

// The forward search's furthest x on rank i at distance d, before and after
// following the snake. The rules for the outermost diagonals come first:
// the lowest takes a step down from its neighbour, the highest a step right.
template <typename T>
void forwardOne(const Geometry& g, std::int64_t d, const T* prev, T* cur,
                std::int64_t i) {
  std::int64_t x;
  if (d == 0) {
    x = g.aLo;
  } else if (i == 0) {
    x = prev[0];
  } else if (i == d) {
    x = std::int64_t{prev[d - 1]} + 1;
  } else {
    x = std::max<std::int64_t>(std::int64_t{prev[i - 1]} + 1, prev[i]);
  }
  const std::int64_t y = x - (g.fmid - d + 2 * i);
  if (x < g.aHi && y < g.bHi) {
    x += detail::snakeForward(g.forwardRuns, reinterpret_cast<const char*>(g.A),
                              reinterpret_cast<const char*>(g.B), x, y,
                              std::min(g.aHi - x, g.bHi - y));
  }
  cur[i] = static_cast<T>(x);
}

// The backward search's smallest x on rank i at distance d. The highest
// diagonal takes a step up, the lowest a step left.
template <typename T>
void backwardOne(const Geometry& g, std::int64_t d, const T* prev, T* cur,
                 std::int64_t i) {
  std::int64_t x;
  if (d == 0) {
    x = g.aHi;
  } else if (i == d) {
    x = prev[d - 1];
  } else if (i == 0) {
    x = std::int64_t{prev[0]} - 1;
  } else {
    x = std::min<std::int64_t>(std::int64_t{prev[i]} - 1, prev[i - 1]);
  }
  const std::int64_t y = x - (g.bmid - d + 2 * i);
  if (x > g.aLo && y > g.bLo) {
    x -= detail::snakeBackward(g.backwardRuns,
                               reinterpret_cast<const char*>(g.A),
                               reinterpret_cast<const char*>(g.B), x, y,
                               std::min(x - g.aLo, y - g.bLo));
  }
  cur[i] = static_cast<T>(x);
}

// The lowest i in [lo, hi) with low[i + lowShift] <= high[i + highShift],
// or -1. Both meeting tests have this shape: a backward x at or below a
// forward x on the same diagonal, whose ranks differ by a fixed shift.
template <typename T>
std::int64_t firstMeeting(const T* low, std::int64_t lowShift, const T* high,
                          std::int64_t highShift, std::int64_t lo,
                          std::int64_t hi) {
  for (std::int64_t i = lo; i < hi; ++i) {
    if (low[i + lowShift] <= high[i + highShift]) return i;
  }
  return -1;
}

#ifdef TARVEX_HAVE_AVX2_KERNELS

// Which of eight live lanes have A[xs] == B[ys]. Along one distance the
// frontier is nearly a straight line: from one diagonal to the next x
// grows and y shrinks by about one. So the eight bytes of each side
// usually lie in one 32-byte window around the first lane's, fetched with
// two loads and picked apart with shuffles; lanes spread wider (long
// snakes nearby, the ends of an input) are compared one by one.
__attribute__((target("avx2"))) inline __m128i pickBytes(
    const unsigned char* window, __m256i offsets) {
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

__attribute__((target("avx2"), noinline)) unsigned firstBytesEqual(
    const Geometry& g, __m256i xs, __m256i ys, unsigned live) {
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
__attribute__((target("avx2"), always_inline)) inline __m128i packOffsets(
    __m256i lo, __m256i hi) {
  const __m256i words = _mm256_packs_epi32(lo, hi);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

__attribute__((target("avx2"), always_inline)) inline __m128i pickBytes16(
    const unsigned char* window, __m128i idx) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i hi =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
  const __m128i upper = _mm_cmpgt_epi8(idx, _mm_set1_epi8(15));
  return _mm_blendv_epi8(_mm_shuffle_epi8(lo, idx), _mm_shuffle_epi8(hi, idx),
                         upper);
}

// The smallest of eight lanes.
__attribute__((target("avx2"), always_inline)) inline std::int32_t smallestLane(
    __m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_cvtsi256_si32(v);
}

// Lanes whose offset lies in [0, 31]; unsigned, so negative ones fail too.
__attribute__((target("avx2"), always_inline)) inline __m256i inside(
    __m256i offsets) {
  return _mm256_cmpeq_epi32(_mm256_min_epu32(offsets, _mm256_set1_epi32(31)),
                            offsets);
}

__attribute__((target("avx2"), always_inline)) inline unsigned
firstBytesEqual16(const Geometry& g, __m256i x0, __m256i x1, __m256i y0,
                  __m256i y1, unsigned live) {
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
__attribute__((target("avx2"))) void forwardAvx2(
    const Geometry& g, std::int64_t d, const std::int32_t* prev,
    std::int32_t* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i == 0) forwardOne(g, d, prev, cur, i++);
  const std::int64_t inner = std::min(hi, d);  // rank d is scalar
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
      px += detail::snakeForward(g.forwardRuns,
                                 reinterpret_cast<const char*>(g.A),
                                 reinterpret_cast<const char*>(g.B), px, py,
                                 std::min(g.aHi - px, g.bHi - py));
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
      px += detail::snakeForward(g.forwardRuns,
                                 reinterpret_cast<const char*>(g.A),
                                 reinterpret_cast<const char*>(g.B), px, py,
                                 std::min(g.aHi - px, g.bHi - py));
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i < hi; ++i) forwardOne(g, d, prev, cur, i);
}

// The mirror image: start points are a min, and the byte before each start
// point is compared, gathered from four bytes that end at it.
__attribute__((target("avx2"))) void backwardAvx2(
    const Geometry& g, std::int64_t d, const std::int32_t* prev,
    std::int32_t* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i == 0) backwardOne(g, d, prev, cur, i++);
  const std::int64_t inner = std::min(hi, d);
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
      px -= detail::snakeBackward(g.backwardRuns,
                                  reinterpret_cast<const char*>(g.A),
                                  reinterpret_cast<const char*>(g.B), px, py,
                                  std::min(px - g.aLo, py - g.bLo));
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
        px -= detail::snakeBackward(g.backwardRuns,
                                    reinterpret_cast<const char*>(g.A),
                                    reinterpret_cast<const char*>(g.B), px, py,
                                    std::min(px - g.aLo, py - g.bLo));
      }
      cur[r] = static_cast<std::int32_t>(px);
    }
  }
  for (; i < hi; ++i) backwardOne(g, d, prev, cur, i);
}

__attribute__((target("avx2"))) std::int64_t firstMeetingAvx2(
    const std::int32_t* low, std::int64_t lowShift, const std::int32_t* high,
    std::int64_t highShift, std::int64_t lo, std::int64_t hi) {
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
  return firstMeeting(low, lowShift, high, highShift, i, hi);
}

#endif  // TARVEX_HAVE_AVX2_KERNELS

bool haveAvx2() {
#ifdef TARVEX_HAVE_AVX2_KERNELS
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

// Diagonals per participant below which a phase stays on one thread: a
// hand-off costs about as much as sweeping a thousand diagonals.
constexpr std::int64_t kDiagonalsPerThread = 1024;

// Ranks [lo, hi) of n, cut into `parts` nearly equal pieces.
std::int64_t cut(std::int64_t n, unsigned part, unsigned parts) {
  return n * part / parts;
}

// The search itself, for one cell width. Each distance is one phase in
// which every participant takes a slice of the ranks: it first checks the
// previous distance's backward values for a meeting (even totals), then
// sweeps its slice forward and backward, then checks its new forward
// values against the previous backward ones (odd totals). Slices read only
// the previous distance's arrays, which nobody writes during the phase, so
// the result cannot depend on the number of threads: of all meetings at
// the first distance that has one, the lowest diagonal wins, exactly as a
// sweep in increasing diagonal order would find it.
template <typename T>
SnakePoint search(const Geometry& g, std::vector<T>* fwd, std::vector<T>* bwd,
                  SearchWorkers* workers) {
  const bool vector = std::is_same_v<T, std::int32_t> && haveAvx2();
  // Rank shift between the two searches on a common diagonal.
  const std::int64_t oddShift = -((g.delta + 1) / 2);  // backward rank of i
  const std::int64_t evenShift = g.delta / 2;          // forward rank of i
  constexpr unsigned kMostParts = 64;
  const unsigned threads =
      workers != nullptr ? std::min(workers->size(), kMostParts) : 1;

  for (std::int64_t d = 0; d <= g.dLast + 1; ++d) {
    std::vector<T>& fCur = fwd[d & 1];
    std::vector<T>& bCur = bwd[d & 1];
    const std::size_t need = static_cast<std::size_t>(d) + 1;
    if (fCur.size() < need) fCur.resize(std::max(need, 2 * fCur.size()));
    if (bCur.size() < need) bCur.resize(std::max(need, 2 * bCur.size()));
    const T* fPrev = fwd[(d + 1) & 1].data();
    const T* bPrev = bwd[(d + 1) & 1].data();
    T* f = fCur.data();
    T* b = bCur.data();
    const bool sweep = d <= g.dLast;  // the last phase only checks

    // Processors busy with other parts of the bisection are left alone.
    // The number of parts never changes the result, only its speed.
    const unsigned most =
        workers != nullptr ? std::min(threads, 1 + workers->idle()) : 1;
    const unsigned parts = static_cast<unsigned>(
        std::clamp<std::int64_t>((d + 1) / kDiagonalsPerThread, 1, most));
    std::int64_t evenHit[kMostParts];
    std::int64_t oddHit[kMostParts];
    auto phase = [&](unsigned p) {
      evenHit[p] = -1;
      oddHit[p] = -1;
      if (!g.odd && d >= 1) {
        // Backward ranks [0, d - 1] at distance d - 1 whose forward rank
        // i + evenShift lies in [0, d - 1].
        const std::int64_t lo = std::max(cut(d, p, parts), -evenShift);
        const std::int64_t hi = std::min(cut(d, p + 1, parts), d - evenShift);
        if (lo < hi) {
#ifdef TARVEX_HAVE_AVX2_KERNELS
          if constexpr (std::is_same_v<T, std::int32_t>) {
            if (vector) {
              // low = backward, high = forward shifted onto the same rank.
              evenHit[p] = firstMeetingAvx2(bPrev, 0, fPrev, evenShift, lo, hi);
            }
          }
#endif
          if (!vector) {
            evenHit[p] = firstMeeting(bPrev, 0, fPrev, evenShift, lo, hi);
          }
        }
      }
      if (!sweep) return;
      const std::int64_t lo = cut(d + 1, p, parts);
      const std::int64_t hi = cut(d + 1, p + 1, parts);
#ifdef TARVEX_HAVE_AVX2_KERNELS
      if constexpr (std::is_same_v<T, std::int32_t>) {
        if (vector) {
          forwardAvx2(g, d, fPrev, f, lo, hi);
          backwardAvx2(g, d, bPrev, b, lo, hi);
        }
      }
#endif
      if (!vector) {
        for (std::int64_t i = lo; i < hi; ++i) forwardOne(g, d, fPrev, f, i);
        for (std::int64_t i = lo; i < hi; ++i) backwardOne(g, d, bPrev, b, i);
      }
      if (g.odd && d >= 1) {
        // Forward ranks whose backward rank i + oddShift at distance d - 1
        // lies in [0, d - 1].
        const std::int64_t mlo = std::max(lo, -oddShift);
        const std::int64_t mhi = std::min(hi, d - oddShift);
        if (mlo < mhi) {
          // low = backward shifted onto forward ranks, high = forward.
#ifdef TARVEX_HAVE_AVX2_KERNELS
          if constexpr (std::is_same_v<T, std::int32_t>) {
            if (vector) {
              oddHit[p] = firstMeetingAvx2(bPrev, oddShift, f, 0, mlo, mhi);
            }
          }
#endif
          if (!vector)
            oddHit[p] = firstMeeting(bPrev, oddShift, f, 0, mlo, mhi);
        }
      }
    };
    if (parts > 1) {
      workers->run(parts, phase);
    } else {
      phase(0);
    }
    for (unsigned p = 0; p < parts; ++p) {
      if (evenHit[p] >= 0) {
        // Met at distance d - 1 on backward rank evenHit[p].
        const std::int64_t k = g.bmid - (d - 1) + 2 * evenHit[p];
        const std::int64_t x = fPrev[evenHit[p] + evenShift];
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)};
      }
    }
    for (unsigned p = 0; p < parts; ++p) {
      if (oddHit[p] >= 0) {
        const std::int64_t k = g.fmid - d + 2 * oddHit[p];
        const std::int64_t x = f[oddHit[p]];
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)};
      }
    }
  }
  // A meeting is always found by distance ceil(D / 2) <= dLast; this line
  // only keeps the function total.
  return {static_cast<std::int32_t>(g.aLo), static_cast<std::int32_t>(g.bLo)};
}

}  // namespace

// Runs the forward search from (aLo, bLo) and the backward search from
// (aHi, bHi) one distance at a time until their furthest points overlap on
// a diagonal. The forward search checks for a meeting when the total
// length is odd and the backward one when it is even, since only then can
// both have spent the same distance. Each distance reads only what the
// same call wrote at the distance before, so nothing needs clearing
// between calls. The result is the forward search's end of snake on the
// meeting diagonal, never the backward search's point.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           Frontier& forward, Frontier& backward,
                           SearchWorkers* workers) {
  Geometry g;
  g.A = reinterpret_cast<const unsigned char*>(a.bytes.data());
  g.B = reinterpret_cast<const unsigned char*>(b.bytes.data());
  g.lenA = static_cast<std::int64_t>(a.bytes.size());
  g.lenB = static_cast<std::int64_t>(b.bytes.size());
  g.aLo = aLo;
  g.aHi = aHi;
  g.bLo = bLo;
  g.bHi = bHi;
  g.fmid = std::int64_t{aLo} - bLo;
  g.bmid = std::int64_t{aHi} - bHi;
  g.delta = g.bmid - g.fmid;
  const std::int64_t total =
      (std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo);
  g.odd = (total & 1) != 0;
  g.dLast = total / 2 + 1;
  g.forwardRuns = forward.remembering ? &forward : nullptr;
  g.backwardRuns = backward.remembering ? &backward : nullptr;
  // Off-rectangle diagonals run at most dLast past the range's ends; 32-bit
  // cells do while that stays in range (always, below 1 GiB inputs).
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const bool narrow =
      g.aHi + g.dLast + 2 < kMax && g.bHi + g.dLast + 2 < kMax &&
      g.aLo - g.dLast - 2 > -kMax && g.bLo - g.dLast - 2 > -kMax;
  if (narrow) return search(g, forward.narrow, backward.narrow, workers);
  return search(g, forward.wide, backward.wide, workers);
}

namespace {

// A part of the bisection with at least this many bytes is worth a thread
// of its own when a processor is idle.
constexpr std::int64_t kTaskBytes = 8192;

// `phases` shares the sweep of long searches; `pool` lends idle processors
// to whole parts. Parts run on their own threads get frontiers of their
// own, and all of them have ended when this returns.
void bisectRange(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
                 MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
                 Frontier& forward, Frontier& backward, SearchWorkers* phases,
                 SearchWorkers* pool, const Progress* progress) {
  // Bytes of this range that are settled: trimmed or marked.
  const std::uint64_t total = a.bytes.size() + b.bytes.size();
  auto settled = [&](std::int64_t bytes) {
    if (progress != nullptr && bytes > 0) {
      (*progress)(static_cast<std::uint64_t>(bytes), total);
    }
  };
  const char* const A = a.bytes.data();
  const char* const B = b.bytes.data();
  // A part that fails (memory runs out) hands its exception to this thread.
  // Declared before the threads, so that they are joined before these go.
  std::mutex failureLock;
  std::exception_ptr failure;
  std::vector<std::jthread> parts;
  for (;;) {
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::snakeForward(
          &forward, A, B, aLo, bLo, std::min(aHi - aLo, bHi - bLo)));
      aLo += n;
      bLo += n;
      settled(2 * std::int64_t{n});
    }
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::snakeBackward(
          &backward, A, B, aHi, bHi, std::min(aHi - aLo, bHi - bLo)));
      aHi -= n;
      bHi -= n;
      settled(2 * std::int64_t{n});
    }
    if (aLo == aHi || bLo == bHi) break;
    const SnakePoint p =
        findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward, phases);
    const std::int64_t bytes =
        (std::int64_t{p.x} - aLo) + (std::int64_t{p.y} - bLo);
    bool spawned = false;
    if (pool != nullptr && bytes >= kTaskBytes && pool->takeIdle()) {
      try {
        parts.emplace_back([&, pool, progress, aLo, bLo, p] {
          try {
            Frontier ownForward;
            Frontier ownBackward;
            ownForward.remembering = true;
            ownBackward.remembering = true;
            bisectRange(a, aLo, p.x, b, bLo, p.y, ownForward, ownBackward,
                        nullptr, pool, progress);
          } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
          }
          pool->giveIdle();
        });
        spawned = true;
      } catch (const std::system_error&) {
        pool->giveIdle();  // no thread to be had: do the part here
      }
    }
    if (!spawned) {
      bisectRange(a, aLo, p.x, b, bLo, p.y, forward, backward, phases, pool,
                  progress);
    }
    aLo = p.x;
    bLo = p.y;
  }
  settled((std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo));
  if (aLo == aHi) {
    b.changed.setRange(static_cast<std::size_t>(bLo),
                       static_cast<std::size_t>(bHi));
  } else {
    a.changed.setRange(static_cast<std::size_t>(aLo),
                       static_cast<std::size_t>(aHi));
  }
  for (std::jthread& t : parts) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Trims the equal ends of the range, marks a range with one empty side,
// and otherwise splits it at a middle snake: the part before the split by
// recursion, the part after it by looping. Each split halves the remaining
// differences, so the recursion depth grows with log D, not with length.
// The parts never overlap, so doing some of them on other threads changes
// nothing in the marks.
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            Frontier& forward, Frontier& backward, SearchWorkers* workers,
            const Progress* progress) {
  // What long snakes the frontiers remember holds for these inputs alone,
  // and only while this call runs, however it ends.
  struct Remembering {
    Frontier& f;
    explicit Remembering(Frontier& frontier) : f(frontier) {
      f.runs.clear();
      f.remembering = true;
    }
    ~Remembering() { f.remembering = false; }
  };
  const Remembering forwardRuns(forward);
  const Remembering backwardRuns(backward);
  bisectRange(a, aLo, aHi, b, bLo, bHi, forward, backward, workers, workers,
              progress);
}

}  // namespace tarvex
