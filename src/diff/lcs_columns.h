// Internal to the differencing engine: the columns of the bit-parallel LCS
// (Allison and Dix; Crochemore et al.), shared by the edit distance and the
// bit-parallel middle snake.
//
// Bit i of a column V stands for position i of `a`; after the first j bytes
// of `b`, a clear bit i says that the LCS of a[0, i + 1) and b[0, j) is one
// longer than that of a[0, i) and b[0, j). So the LCS of a[0, i) and b[0, j)
// is the number of clear bits below bit i. For each byte c of `b`, with M
// the positions where `a` holds c:
//   V' = (V + (V & M)) | (V & ~M)
// The addition carries along runs of set bits, which is what moves a match
// to the first free position; it runs across words with an explicit carry.
// Bits above the last position start set and stay set (their M is clear).
#ifndef TARVEX_DIFF_LCS_COLUMNS_H_
#define TARVEX_DIFF_LCS_COLUMNS_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "tarvex/edit_script.h"

namespace tarvex {
class PhasePool;
}

namespace tarvex::detail {

// One byte of `b` over one word: V' from V and that byte's M, with the
// carry of the addition in and out. With X = V & M, the carry out of the
// top bit of V + X + carry is set where both tops are (X's), or where one
// is (V's) and the top bit of the sum is clear; and V & ~M is V ^ X.
// Without flags to read back, the edit distance over 64 KiB against 64 KiB
// took about 0.94 of its time.
inline std::uint64_t lcsStep(std::uint64_t v, std::uint64_t m,
                             std::uint64_t& carry) {
  const std::uint64_t x = v & m;
  const std::uint64_t total = v + x + carry;
  carry = (x | (v & ~total)) >> 63;
  return total | (v ^ x);
}

// The words between the rows of M: the words of a, padded to an odd
// number of cache lines. With a power-of-two stride (8 KiB for 64 KiB of
// a) the rows' slices of a band all fall into a few cache sets and evict
// each other (64 KiB against 64 KiB on one thread: the edit distance and
// the middle snake together take about 7% less time padded). Rows of
// under a cache line are not padded: their table, a few KiB, is made anew
// for each of the many small ranges of a diff (padded, 16 KiB to set for
// a range of 64 bytes, and the unrelated 64 KiB pair took 1.03 of its
// time on one core).
inline std::size_t lcsRowStride(std::size_t words) {
  if (words < 8) return words;
  std::size_t lines = (words + 7) / 8;
  if (lines % 2 == 0) ++lines;
  return lines * 8;
}

// The threads of a pool (up to `threads`) worth sharing the first touch
// of `bytes` of fresh memory, which costs a page fault every 4 KiB: one
// for each 64 KiB, and below 256 KiB none but the caller, for whom a call
// of the pool would cost more than the faults it shares.
unsigned firstTouchPieces(std::size_t bytes, PhasePool* pool, unsigned threads);

// M for every byte value: value c's `words` words at c * lcsRowStride.
// A table is megabytes of fresh memory (2 MiB for 64 KiB of a), whose
// first touch took about 2 ms here, time in which every other thread of a
// diff on many cores waits. With a pool, its threads share the making
// (firstTouchPieces): each zeroes its own rows, and then sets the bits of
// its own words of every row, so that no two write one word.
class MatchTable {
 public:
  MatchTable(ByteView a, std::size_t words, PhasePool* pool = nullptr,
             unsigned threads = 1);
  const std::uint64_t* data() const { return table_.get(); }

 private:
  std::unique_ptr<std::uint64_t[]> table_;
};

// The LCS of a (of `bits` bits) and the bytes a column V has taken: the
// clear bits of V's words at a's positions.
inline std::int64_t lcsLength(std::span<const std::uint64_t> v,
                              std::size_t bits) {
  std::int64_t lcs = 0;
  for (std::size_t w = 0; w < v.size(); ++w) {
    std::uint64_t clear = ~v[w];
    if (w + 1 == v.size() && bits % 64 != 0) {
      clear &= (std::uint64_t{1} << (bits % 64)) - 1;
    }
    lcs += std::popcount(clear);
  }
  return lcs;
}

// On threads, columns are swept over the words in tiles of up to
// kTileWords for kTileColumns columns at a time, each tile handing its carries
// to the one above: a tile's slices of the 256 rows of M (256 KiB) stay in
// the core's own cache over its columns, where a sweep down whole columns
// streams all of M from the shared cache once per four columns. Alone on the
// machine the stream keeps up; with every core sweeping it does not (the
// middle snake of 64 KiB against 64 KiB on 15 threads: about 1.5 times as
// fast in tiles). The words are computed in the same order for each column
// either way. Up to 128 words, not 32: a band of the 64 KiB pair on 15
// threads (68 words in the edit distance, 34 in a pass of the middle snake)
// goes in one tile, not in three or two, and hands no carries through
// memory within itself. The edit distance on 15 threads took 6.2 to 6.5 ms
// of the pair against 7.0 to 7.3 ms; with the middle snake's tiles too,
// the whole diff of the unrelated pair on all cores took 0.92 of its time
// (41 runs, paired; GPL-2 against GPL-3, LGPL-2.1 against LGPL-3 and the
// two builds 0.99 to 1.02).
constexpr std::size_t kTileWords = 128;
constexpr std::size_t kTileColumns = 1024;

// Memory that starts on a cache line (64 bytes), for the columns that bands
// share: malloc's blocks are aligned to 16 bytes only, and then a band's
// first line may hold its neighbour's last words, which both write at every
// column. (The unrelated 64 KiB pair on all cores took 0.99 of its time so:
// those lines were not what the bands waited for.)
template <typename T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  LineAligned() = default;
  template <typename U>
  explicit LineAligned(const LineAligned<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), kLine));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kLine); }
  friend bool operator==(const LineAligned&, const LineAligned&) {
    return true;
  }
};
template <typename T>
using LineVector = std::vector<T, LineAligned<T>>;

// The first word of band t of `bands` that share the words among threads:
// bands start on a cache line of their own (eight words, in a LineVector),
// so that neighbours write no line in common.
inline std::size_t lcsBandStart(std::size_t words, std::size_t t,
                                std::size_t bands) {
  if (t == bands) return words;
  return words * t / bands / 8 * 8;
}

// Calls sweep(w0, w1, j0, j1, carryIn, carryOut) for the tiles of words
// [w0, w1) and columns [j0, j1), at most tileWords words wide: the carries
// into the first tile of each column are carryIn[j - j0] (none without
// carryIn), those out of the last go to carryOut[j - j0] (if given).
template <typename Sweep>
void lcsSweepTiles(std::size_t w0, std::size_t w1, std::int64_t j0,
                   std::int64_t j1, const std::uint8_t* carryIn,
                   std::uint8_t* carryOut, std::size_t tileWords,
                   Sweep&& sweep) {
  std::uint8_t carries[kTileColumns];
  constexpr auto kColumns = static_cast<std::int64_t>(kTileColumns);
  for (std::int64_t c0 = j0; c0 < j1; c0 += kColumns) {
    const std::int64_t c1 = std::min(j1, c0 + kColumns);
    const std::uint8_t* in = carryIn != nullptr ? carryIn + (c0 - j0) : nullptr;
    // Tiles of equal width: a band of 68 words goes in three tiles of 22
    // or 23 words, not in two of 32 and a sliver of 4.
    const std::size_t tiles = (w1 - w0 + tileWords - 1) / tileWords;
    for (std::size_t k = 0; k < tiles; ++k) {
      const std::size_t t0 = w0 + (w1 - w0) * k / tiles;
      const std::size_t t1 = w0 + (w1 - w0) * (k + 1) / tiles;
      // A tile reads each column's carry before it writes it: in place.
      std::uint8_t* out = t1 < w1               ? carries
                          : carryOut != nullptr ? carryOut + (c0 - j0)
                                                : nullptr;
      sweep(t0, t1, c0, c1, in, out);
      in = carries;
    }
  }
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_LCS_COLUMNS_H_
