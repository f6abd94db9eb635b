// The AVX2 kernel: sixteen or eight diagonals a step. This file alone is
// compiled for AVX2 (on x86-64 only), and the dispatcher never calls into
// it on a CPU without it; everything here but the kernel's table has
// internal linkage, so no code of this file can stand in for another's.
//
// A step computes the start points of its diagonals with one max (min) of
// two shifted loads, fetches the first byte pair of every diagonal's snake
// and compares them all at once; only diagonals whose first bytes agree
// (rare on data that differs) follow their snake, one at a time. Ranks 0
// and d, and what is left over at the end of a slice, take the plain step.
#include <immintrin.h>

#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/match.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

std::int64_t smaller(std::int64_t a, std::int64_t b) { return b < a ? b : a; }

unsigned laneMask(__m256i v) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// ---- the first byte pair of every lane --------------------------------
//
// Along one distance the frontier is nearly a straight line: from one
// diagonal to the next x grows and y shrinks by about one. So the bytes of
// each side usually lie in one 32-byte window, fetched with two loads and
// picked apart with shuffles.
constexpr std::int64_t kWindow = 32;

// Lanes whose offset lies in [0, kWindow); unsigned, so negative ones fail
// too.
[[gnu::always_inline]] inline __m256i inWindow(__m256i offsets) {
  return _mm256_cmpeq_epi32(
      _mm256_min_epu32(offsets, _mm256_set1_epi32(kWindow - 1)), offsets);
}

// The bytes of `window` at sixteen offsets in [0, kWindow).
[[gnu::always_inline]] inline __m128i pickBytes(const unsigned char* window,
                                                __m128i offsets) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i hi =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
  // pshufb looks at the low four bits; bit 4 chooses the half.
  const __m128i upper = _mm_cmpgt_epi8(offsets, _mm_set1_epi8(15));
  return _mm_blendv_epi8(_mm_shuffle_epi8(lo, offsets),
                         _mm_shuffle_epi8(hi, offsets), upper);
}

// The low byte of each of eight 32-bit offsets, in the low eight bytes.
[[gnu::always_inline]] inline __m128i offsetBytes8(__m256i offsets) {
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(offsets, pick);
  return _mm_unpacklo_epi32(_mm256_castsi256_si128(packed),
                            _mm256_extracti128_si256(packed, 1));
}

// The offsets of sixteen lanes, held as two vectors of eight, packed into
// one byte vector. Packing interleaves lanes by halves (0-3, 8-11, 4-7,
// 12-15); comparing both sides in that order and swapping the middle
// nibbles of the result (unpackLanes) undoes it.
[[gnu::always_inline]] inline __m128i offsetBytes16(__m256i lo, __m256i hi) {
  const __m256i words = _mm256_packs_epi32(lo, hi);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

unsigned unpackLanes(unsigned m) {
  return (m & 0xF00Fu) | ((m & 0x00F0u) << 4) | ((m & 0x0F00u) >> 4);
}

// The smallest of eight lanes.
[[gnu::always_inline]] inline std::int32_t smallestLane(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_cvtsi256_si32(v);
}

bool windowFits(const SearchRange& g, std::int64_t xBase, std::int64_t yBase) {
  return xBase >= 0 && xBase + kWindow <= g.lenA && yBase >= 0 &&
         yBase + kWindow <= g.lenB;
}

// Which of eight live lanes have A[xs] == B[ys]. On a straight frontier the
// lanes' positions are x0 .. x0 + 7 and y0 .. y0 - 7, where x0 and y0 are
// the first lane's: windows placed with those eight in their middle leave
// kRoom bytes either side for a frontier that is a little ragged.
[[gnu::noinline]] unsigned firstBytesEqual8(const SearchRange& g, __m256i xs,
                                            __m256i ys, unsigned live) {
  constexpr std::int64_t kRoom = (kWindow - 8) / 2;
  const std::int64_t xBase = std::int64_t{_mm256_cvtsi256_si32(xs)} - kRoom;
  const std::int64_t yBase =
      std::int64_t{_mm256_cvtsi256_si32(ys)} - (kRoom + 7);
  if (windowFits(g, xBase, yBase)) {
    const __m256i xi = _mm256_sub_epi32(
        xs, _mm256_set1_epi32(static_cast<std::int32_t>(xBase)));
    const __m256i yi = _mm256_sub_epi32(
        ys, _mm256_set1_epi32(static_cast<std::int32_t>(yBase)));
    const unsigned inside =
        laneMask(_mm256_and_si256(inWindow(xi), inWindow(yi)));
    if ((inside & live) == live) {
      const __m128i same =
          _mm_cmpeq_epi8(pickBytes(g.A + xBase, offsetBytes8(xi)),
                         pickBytes(g.B + yBase, offsetBytes8(yi)));
      return static_cast<unsigned>(_mm_movemask_epi8(same)) & live;
    }
  }
  // Spread too wide for a window (a staircase of long snakes, as where
  // the inputs differ only here and there): a byte pair per lane. Loads
  // one at a time beat gathers, which cost more than eight of them.
  alignas(32) std::int32_t xv[8];
  alignas(32) std::int32_t yv[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xv), xs);
  _mm256_store_si256(reinterpret_cast<__m256i*>(yv), ys);
  unsigned same = 0;
  for (unsigned bits = live; bits != 0; bits &= bits - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
    same |= static_cast<unsigned>(g.A[xv[lane]] == g.B[yv[lane]]) << lane;
  }
  return same;
}

// Sixteen lanes, as two vectors of eight. The windows start at the
// smallest position of each side, so that a ragged frontier (snakes
// nearby) still fits as long as it spans kWindow bytes.
// `ragged` is set when the frontier does not fit the window.
[[gnu::always_inline]] inline unsigned firstBytesEqual16(const SearchRange& g,
                                                         __m256i x0, __m256i x1,
                                                         __m256i y0, __m256i y1,
                                                         unsigned live,
                                                         bool& ragged) {
  const std::int64_t xBase = smallestLane(_mm256_min_epi32(x0, x1));
  const std::int64_t yBase = smallestLane(_mm256_min_epi32(y0, y1));
  if (windowFits(g, xBase, yBase)) {
    const __m256i xb = _mm256_set1_epi32(static_cast<std::int32_t>(xBase));
    const __m256i yb = _mm256_set1_epi32(static_cast<std::int32_t>(yBase));
    const __m256i xi0 = _mm256_sub_epi32(x0, xb);
    const __m256i xi1 = _mm256_sub_epi32(x1, xb);
    const __m256i yi0 = _mm256_sub_epi32(y0, yb);
    const __m256i yi1 = _mm256_sub_epi32(y1, yb);
    const unsigned in0 =
        laneMask(_mm256_and_si256(inWindow(xi0), inWindow(yi0)));
    const unsigned in1 =
        laneMask(_mm256_and_si256(inWindow(xi1), inWindow(yi1)));
    if (((in0 | in1 << 8) & live) == live) {
      const __m128i same =
          _mm_cmpeq_epi8(pickBytes(g.A + xBase, offsetBytes16(xi0, xi1)),
                         pickBytes(g.B + yBase, offsetBytes16(yi0, yi1)));
      return unpackLanes(static_cast<unsigned>(_mm_movemask_epi8(same))) & live;
    }
  }
  ragged = true;
  return firstBytesEqual8(g, x0, y0, live & 0xFF) |
         firstBytesEqual8(g, x1, y1, live >> 8) << 8;
}

// ---- the two directions -----------------------------------------------

// Eight lanes of one distance: where their snakes' first byte pairs are,
// and which lanes have a snake to follow at all.
struct Lanes {
  __m256i x;
  __m256i y;
  unsigned live;
};

// The diagonals of ranks at .. at + 7: rank i is mid - d + 2i.
[[gnu::always_inline]] inline __m256i diagonals(std::int64_t mid,
                                                std::int64_t d,
                                                std::int64_t at) {
  return _mm256_add_epi32(
      _mm256_set1_epi32(static_cast<std::int32_t>(mid - d + 2 * at)),
      _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
}

struct Forward {
  using Plain = detail::PlainForward;
  const SearchRange& g;
  const __m256i aHi = _mm256_set1_epi32(static_cast<std::int32_t>(g.aHi));
  const __m256i bHi = _mm256_set1_epi32(static_cast<std::int32_t>(g.bHi));

  void one(std::int64_t d, const std::int32_t* prev, std::int32_t* cur,
           std::int64_t i) const {
    detail::forwardOne(g, d, prev, cur, i);
  }

  // Ranks at .. at + 7 step right (from rank i - 1) or down (from rank i),
  // whichever goes further; a snake starts at the bytes of its start point.
  [[gnu::always_inline]] Lanes starts(std::int64_t d, const std::int32_t* prev,
                                      std::int32_t* cur,
                                      std::int64_t at) const {
    const __m256i right = _mm256_add_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at - 1)),
        _mm256_set1_epi32(1));
    const __m256i down =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at));
    const __m256i x = _mm256_max_epi32(right, down);
    const __m256i y = _mm256_sub_epi32(x, diagonals(g.fmid, d, at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + at), x);
    const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(aHi, x),
                                          _mm256_cmpgt_epi32(bHi, y));
    return {x, y, laneMask(live)};
  }

  // Follows the snakes of ranks i + lane for the lanes set in `todo`.
  [[gnu::always_inline]] void follow(std::int64_t d, std::int32_t* cur,
                                     std::int64_t i, unsigned todo) const {
    for (; todo != 0; todo &= todo - 1) {
      const std::int64_t r = i + __builtin_ctz(todo);
      std::int64_t x = cur[r];
      const std::int64_t y = x - (g.fmid - d + 2 * r);
      x += detail::snakeForward(g.memory, reinterpret_cast<const char*>(g.A),
                                reinterpret_cast<const char*>(g.B), x, y,
                                smaller(g.aHi - x, g.bHi - y));
      cur[r] = static_cast<std::int32_t>(x);
    }
  }
};

// The mirror image: start points are a min of a step left (from rank i)
// and a step up (from rank i - 1), and a snake starts at the bytes just
// before its start point.
struct Backward {
  using Plain = detail::PlainBackward;
  const SearchRange& g;
  const __m256i aLo = _mm256_set1_epi32(static_cast<std::int32_t>(g.aLo));
  const __m256i bLo = _mm256_set1_epi32(static_cast<std::int32_t>(g.bLo));

  void one(std::int64_t d, const std::int32_t* prev, std::int32_t* cur,
           std::int64_t i) const {
    detail::backwardOne(g, d, prev, cur, i);
  }

  [[gnu::always_inline]] Lanes starts(std::int64_t d, const std::int32_t* prev,
                                      std::int32_t* cur,
                                      std::int64_t at) const {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i left = _mm256_sub_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at)), one);
    const __m256i up =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + at - 1));
    const __m256i x = _mm256_min_epi32(left, up);
    const __m256i y = _mm256_sub_epi32(x, diagonals(g.bmid, d, at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + at), x);
    const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(x, aLo),
                                          _mm256_cmpgt_epi32(y, bLo));
    return {_mm256_sub_epi32(x, one), _mm256_sub_epi32(y, one), laneMask(live)};
  }

  [[gnu::always_inline]] void follow(std::int64_t d, std::int32_t* cur,
                                     std::int64_t i, unsigned todo) const {
    for (; todo != 0; todo &= todo - 1) {
      const std::int64_t r = i + __builtin_ctz(todo);
      std::int64_t x = cur[r];
      const std::int64_t y = x - (g.bmid - d + 2 * r);
      x -= detail::snakeBackward(g.memory, reinterpret_cast<const char*>(g.A),
                                 reinterpret_cast<const char*>(g.B), x, y,
                                 smaller(x - g.aLo, y - g.bLo));
      cur[r] = static_cast<std::int32_t>(x);
    }
  }
};

// Ranks of a stretch that goes the plain way after a block whose frontier
// was too ragged for the windows (text, where short snakes abound): there
// the vector steps would cost more than they save. Each stretch that ends
// on a ragged block again is twice as long, up to the longest, and the
// first block that fits starts them short again. In this file's copy of
// innerRanks, a stretch's start points are found with AVX2.
constexpr std::int64_t kPlainStretch = 128;
constexpr std::int64_t kLongestPlainStretch = 4096;

// Ranks [lo, hi) of distance d in direction Dir: sixteen lanes a step while
// they last, then eight, then one.
template <typename Dir>
void sweepAvx2(const SearchRange& g, std::int64_t d, const std::int32_t* prev,
               std::int32_t* cur, std::int64_t lo, std::int64_t hi) {
  const Dir dir{g};
  std::int64_t i = lo;
  if (i == 0) dir.one(d, prev, cur, i++);
  const std::int64_t inner = smaller(hi, d);  // rank d takes the plain step
  bool ragged = false;
  std::int64_t stretch = kPlainStretch;
  while (i + 16 <= inner) {
    if (ragged) {
      const std::int64_t end = smaller(inner, i + stretch);
      detail::innerRanks<typename Dir::Plain>(g, d, prev, cur, i, end);
      i = end;
      ragged = false;
      stretch = smaller(2 * stretch, kLongestPlainStretch);
      continue;
    }
    const Lanes first = dir.starts(d, prev, cur, i);
    const Lanes second = dir.starts(d, prev, cur, i + 8);
    const unsigned live = first.live | second.live << 8;
    if (live != 0) {
      dir.follow(d, cur, i,
                 firstBytesEqual16(g, first.x, second.x, first.y, second.y,
                                   live, ragged));
    }
    if (!ragged) stretch = kPlainStretch;
    i += 16;
  }
  for (; i + 8 <= inner; i += 8) {
    const Lanes lanes = dir.starts(d, prev, cur, i);
    if (lanes.live == 0) continue;
    dir.follow(d, cur, i, firstBytesEqual8(g, lanes.x, lanes.y, lanes.live));
  }
  for (; i < hi; ++i) dir.one(d, prev, cur, i);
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
    const unsigned above = laneMask(_mm256_cmpgt_epi32(l, h));
    if (above != 0xFF) return i + __builtin_ctz(~above);
  }
  return detail::firstMeetingPlain(low, lowShift, high, highShift, i, hi);
}

constexpr SweepSteps<std::int32_t> kAvx2Steps32 = {
    &sweepAvx2<Forward>, &sweepAvx2<Backward>, &firstMeetingAvx2};

}  // namespace

// No code of its own for 64-bit cells: searches that need them (inputs of
// a gigabyte and more) run the portable kernel's.
constinit const SweepKernel kAvx2Kernel = {KernelId::Avx2, "avx2",
                                           &kAvx2Steps32, nullptr};

}  // namespace tarvex
