#include "diff/lcs_snake.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diff/band_pipeline.h"
#include "diff/lcs_columns.h"
#include "diff/lcs_kernel.h"
#include "diff/phase_pool.h"

namespace tarvex::detail {

namespace {

// Bits [0, bits) of a word.
std::uint64_t lowBits(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// The set bits of each byte of x, in that byte, the portable way (the
// engine's code runs on any x86-64).
inline std::uint64_t byteCounts(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  return (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
}

// The columns of the LCS of a against b, j = 0 to `lastColumn` (column j
// has taken j bytes of b). Down column j the cost i + j - 2 LCS(a[0, i),
// b[0, j)) less `target` is a walk g over the bits; a ZeroWalk (below)
// sees it word by word: word(x, bits, g, i0, j) for the word whose first
// position is i0 (its `bits` low bits, the others clear; g at i0), and
// end(g, j) with g at position |a|.
//
// The walk's value at the start of each word is kept from column to
// column instead of counted from the bits: from column j - 1 to j the cost
// at position i changes by 1 - 2 (LCS(a[0, i), b[0, j)) - LCS(a[0, i),
// b[0, j - 1))), and at the first position of a word that change of the
// LCS is the carry of the addition into the word (at position |a|, the
// carry out of the last word, through the set bits above it). Four bytes
// of b go over the words together, as in editDistance: four carry chains
// side by side, each in its own lane.
//
// A copy shares the table of M, and has a column of its own.
struct Columns {
  Columns(ByteView a, ByteView bytes, bool fromTheEnd, std::int64_t cost,
          PhasePool* pool, unsigned threads, const LcsSteps* kernelSteps,
          std::shared_ptr<const MatchTable> table)
      : words((a.size() + 63) / 64),
        match(table != nullptr ? std::move(table)
                               : std::make_shared<const MatchTable>(
                                     a, words, pool, threads)),
        v(words, ~std::uint64_t{0}),
        start(words),
        lastBits(static_cast<unsigned>(a.size() - 64 * (words - 1))),
        tail(lowBits(lastBits)),
        length(static_cast<std::int64_t>(a.size())),
        target(cost),
        end(length - cost),
        b(bytes),
        backwards(fromTheEnd),
        steps(kernelSteps) {
    for (std::size_t w = 0; w < words; ++w) start[w] = at(w) - cost;
  }

  // Column j as a sweep would leave it, from its bits, which may be those
  // of a longer input that starts with a: its bits below |a| are a's, and
  // those past |a| are set here, as a sweep leaves them. The walk at each
  // word's first position i is i + j - 2 LCS(a[0, i), b[0, j)) less the
  // target, the LCS counted by the clear bits below i.
  void resume(const std::uint64_t* column, std::int64_t j) {
    std::int64_t clear = 0;  // below the word
    for (std::size_t w = 0; w < words; ++w) {
      v[w] = w + 1 == words ? column[w] | ~tail : column[w];
      start[w] = at(w) + j - 2 * clear - target;
      clear += std::popcount(~v[w]);
    }
    end = length + j - 2 * clear - target;
  }

  static std::int64_t at(std::size_t w) {
    return 64 * static_cast<std::int64_t>(w);
  }
  // Whether the walk is above zero at every position of the words [w0,
  // w1), and at |a| if they hold the last word. A word whose walk starts
  // at 64 or more stays above zero over its positions (a step moves it by
  // one), which tests a word at a time; it ends a pass at most a few dozen
  // columns late.
  bool above(std::size_t w0, std::size_t w1) const {
    for (std::size_t w = w0; w < w1; ++w) {
      if (start[w] < 64) return false;
    }
    return w1 < words || end > 0;
  }
  // The byte column j takes: b's j-th, or its j-th from the end.
  char byteOf(std::int64_t j) const {
    return b[static_cast<std::size_t>(
        backwards ? static_cast<std::int64_t>(b.size()) - j : j - 1)];
  }

  std::size_t words;
  std::shared_ptr<const MatchTable> match;
  LineVector<std::uint64_t> v;  // the column
  // The walk at the first position of each word, and at |a|.
  LineVector<std::int64_t> start;
  unsigned lastBits;
  std::uint64_t tail;
  std::int64_t length;  // |a|
  std::int64_t target;
  std::int64_t end;
  ByteView b;
  bool backwards;         // b read from its end, as the reversed input
  const LcsSteps* steps;  // a kernel's own, or null for the plain loop
};

constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;
constexpr std::uint64_t kLowSeven = 0x7f7f7f7f7f7f7f7fu;
// Byte k holds 64 - 8 k.
constexpr std::uint64_t kByteLead = [] {
  std::uint64_t lead = 0;
  for (unsigned k = 0; k < 8; ++k) lead |= std::uint64_t{64 - 8 * k} << 8 * k;
  return lead;
}();

// For each byte value and each walk value e in [-8, 8) at its first bit,
// the bits of the byte at which the walk is zero.
constexpr std::array<std::array<std::uint8_t, 16>, 256> kZeros = [] {
  std::array<std::array<std::uint8_t, 16>, 256> zeros{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (int e = -8; e < 8; ++e) {
      int g = e;
      unsigned mask = 0;
      for (unsigned t = 0; t < 8; ++t) {
        if (g == 0) mask |= 1u << t;
        g += ((byte >> t) & 1u) != 0 ? 1 : -1;
      }
      zeros[byte][static_cast<std::size_t>(e + 8)] =
          static_cast<std::uint8_t>(mask);
    }
  }
  return zeros;
}();

// The last point with the target cost on each diagonal i - j in [kLo,
// kHi] (furthest[k - kLo]; -1 for none), for the words of one band. A word
// the walk starts too far from zero to reach it (it moves by one a bit),
// or that lies off the band of diagonals, is passed in one step; otherwise
// its bytes are, eight bits by table. The bands of a pass share `furthest`:
// each keeps the larger position, which leaves the same value whatever
// order the bands come in (a band alone just stores it).
struct alignas(64) ZeroWalk {
  std::int64_t kLo;
  std::int64_t kHi;
  std::int64_t n;
  std::int32_t* furthest;  // written through atomic_ref
  bool shared;             // other bands write `furthest` too

  void found(std::int64_t i, std::int64_t j) {
    if (i - j < kLo || i - j > kHi) return;
    const std::atomic_ref<std::int32_t> x(
        furthest[static_cast<std::size_t>(i - j - kLo)]);
    const auto at = static_cast<std::int32_t>(i);  // ranges fit 32 bits
    std::int32_t seen = x.load(std::memory_order_relaxed);
    if (!shared) {
      if (seen < at) x.store(at, std::memory_order_relaxed);
      return;
    }
    while (seen < at &&
           !x.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
    }
  }
  void word(std::uint64_t x, unsigned bits, std::int64_t g, std::int64_t i0,
            std::int64_t j) {
    const std::int64_t width = bits;
    // |g| >= width, in one test.
    if (static_cast<std::uint64_t>(g + width - 1) >=
        static_cast<std::uint64_t>(2 * width - 1)) {
      return;
    }
    if (i0 - j > kHi || i0 + width - 1 - j < kLo) return;
    // Byte k of `below` holds the set bits of the bytes under it (at most
    // 56, so the sums of the multiplication carry nothing into the next
    // byte), and the walk at a byte's first bit is e = g + 2 below - 8 k.
    const std::uint64_t below = byteCounts(x) * kEachByte << 8;
    // The bytes whose e is within 7 of zero, all at once: t = 2 below + 64
    // - 8 k (8 to 176, no byte carries) is within [57 - g, 71 - g] just
    // where t - (57 - g) taken mod 256 is below 15, since the difference
    // lies in [-112, 182] with |g| < 64. Bytewise, without carries: the sum
    // of the low seven bits and the top bit apart, then the high bit of
    // each byte under 15.
    const std::uint64_t t = 2 * below + kByteLead;
    const std::uint64_t less =
        (static_cast<std::uint64_t>(g - 57) & 0xff) * kEachByte;
    const std::uint64_t u =
        ((t & kLowSeven) + (less & kLowSeven)) ^ ((t ^ less) & kTopBits);
    std::uint64_t near =
        ~(((u & kLowSeven) + (128 - 15) * kEachByte) | u) & kTopBits;
    // Bytes wholly past the last bit of a short word are none of its own.
    if (bits < 57) near &= lowBits(8 * ((bits + 7) / 8));
    while (near != 0) {
      const auto at = static_cast<unsigned>(std::countr_zero(near)) & ~7u;
      near &= near - 1;
      const std::int64_t e =
          g + 2 * static_cast<std::int64_t>((below >> at) & 0xff) - at;
      const auto byte = static_cast<unsigned>((x >> at) & 0xff);
      const unsigned span = std::min(8u, bits - at);
      unsigned zeros =
          kZeros[byte][static_cast<std::size_t>(e + 8)] & ((1u << span) - 1);
      while (zeros != 0) {
        found(i0 + at + std::countr_zero(zeros), j);
        zeros &= zeros - 1;
      }
    }
  }
  void end(std::int64_t g, std::int64_t j) {
    if (g == 0) found(n, j);
  }
};

inline std::int64_t turn(std::uint64_t carry) {
  return 1 - 2 * static_cast<std::int64_t>(carry);
}

// Word w after each of the four columns from j on: s is its walk at its
// first position before them, ins the carries into it packed as in
// sweepTile, turns their turns summed. Out of line: the loop it is called
// from is short of registers.
[[gnu::noinline]] void visitFour(ZeroWalk& visit, std::uint64_t x0,
                                 std::uint64_t x1, std::uint64_t x2,
                                 std::uint64_t x3, std::int64_t s,
                                 std::uint64_t ins, std::int64_t turns,
                                 std::size_t w, std::int64_t j) {
  const std::int64_t i0 = Columns::at(w);
  const std::int64_t g0 = s + turn(ins & 1);
  const std::int64_t g1 = g0 + turn(ins >> 1 & 1);
  visit.word(x0, 64, g0, i0, j);
  visit.word(x1, 64, g1, i0, j + 1);
  visit.word(x2, 64, g1 + turn(ins >> 2), i0, j + 2);
  visit.word(x3, 64, s + turns, i0, j + 3);
}

// Column 0, before any byte of b, for the words [w0, w1).
void firstColumn(Columns& c, ZeroWalk& visit, std::size_t w0, std::size_t w1) {
  for (std::size_t w = w0; w < w1; ++w) {
    const bool last = w + 1 == c.words;
    visit.word(last ? c.v[w] & c.tail : c.v[w], last ? c.lastBits : 64,
               c.start[w], Columns::at(w), 0);
  }
  if (w1 == c.words) visit.end(c.end, 0);
}

// Columns [j0, j1) (j0 >= 1) over the words [w0, w1), one tile
// (lcsSweepTiles). The carry into word w0 of column j is carryIn[j - j0]
// (none without carryIn), and the carry out of word w1 - 1 goes to
// carryOut[j - j0] (if given). Only the tile with the last word sees the
// walk at |a|.
void sweepTile(Columns& c, ZeroWalk& visit, std::size_t w0, std::size_t w1,
               std::int64_t j0, std::int64_t j1, const std::uint8_t* carryIn,
               std::uint8_t* carryOut) {
  const bool top = w1 == c.words;
  const std::size_t full = top ? w1 - 1 : w1;  // words of 64 bits
  auto in = [&](std::int64_t j) -> std::uint64_t {
    return carryIn != nullptr ? carryIn[j - j0] : 0;
  };
  auto out = [&](std::int64_t j, std::uint64_t carry) {
    if (carryOut != nullptr) {
      carryOut[j - j0] = static_cast<std::uint8_t>(carry);
    }
  };
  // Copies of what the bands share, so that the hot loops read nothing
  // another thread writes (the walk at |a| is the top tile's alone).
  const std::size_t words = c.words;
  const std::uint64_t tail = c.tail;
  const unsigned lastBits = c.lastBits;
  const std::uint64_t* const match = c.match->data();
  const std::size_t stride = lcsRowStride(words);
  auto row = [&](std::int64_t j) {
    return match + static_cast<unsigned char>(c.byteOf(j)) * stride;
  };
  std::int64_t end = top ? c.end : 0;  // the top tile's alone
  std::uint64_t* const v = c.v.data();
  std::int64_t* const start = c.start.data();
  std::int64_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const std::uint64_t* m0 = row(j);
    const std::uint64_t* m1 = row(j + 1);
    const std::uint64_t* m2 = row(j + 2);
    const std::uint64_t* m3 = row(j + 3);
    std::uint64_t c0 = in(j), c1 = in(j + 1), c2 = in(j + 2), c3 = in(j + 3);
    for (std::size_t w = w0; w < full; ++w) {
      // The walk at the word's first position moves by one a column, so
      // over the four columns it stays within four of s: a word whose walk
      // starts 68 or more from zero is one no walk can reach zero in, and
      // most words go by with one test, made before the carries come in.
      // The carries in are packed in one word for the few words visited,
      // out of line: both spare registers the loop spilled (the passes
      // over an unrelated 16 KiB pair took about 0.80 of their time so).
      const std::int64_t s = start[w];
      const std::uint64_t ins = c0 | c1 << 1 | c2 << 2;
      const std::int64_t turns =
          4 - 2 * static_cast<std::int64_t>(c0 + c1 + c2 + c3);
      const std::uint64_t x0 = lcsStep(v[w], m0[w], c0);
      const std::uint64_t x1 = lcsStep(x0, m1[w], c1);
      const std::uint64_t x2 = lcsStep(x1, m2[w], c2);
      const std::uint64_t x3 = lcsStep(x2, m3[w], c3);
      if (static_cast<std::uint64_t>(s + 67) < 135) {
        visitFour(visit, x0, x1, x2, x3, s, ins, turns, w, j);
      }
      v[w] = x3;
      start[w] = s + turns;
    }
    if (top) {
      const std::size_t w = full;
      const std::int64_t i0 = Columns::at(w);
      const unsigned bits = lastBits;
      std::int64_t g = start[w] + turn(c0);
      std::uint64_t x = lcsStep(v[w], m0[w], c0);
      visit.word(x & tail, bits, g, i0, j);
      g += turn(c1);
      x = lcsStep(x, m1[w], c1);
      visit.word(x & tail, bits, g, i0, j + 1);
      g += turn(c2);
      x = lcsStep(x, m2[w], c2);
      visit.word(x & tail, bits, g, i0, j + 2);
      g += turn(c3);
      x = lcsStep(x, m3[w], c3);
      visit.word(x & tail, bits, g, i0, j + 3);
      v[w] = x;
      start[w] = g;
      end += turn(c0);
      visit.end(end, j);
      end += turn(c1);
      visit.end(end, j + 1);
      end += turn(c2);
      visit.end(end, j + 2);
      end += turn(c3);
      visit.end(end, j + 3);
    }
    out(j, c0);
    out(j + 1, c1);
    out(j + 2, c2);
    out(j + 3, c3);
  }
  for (; j < j1; ++j) {
    const std::uint64_t* m0 = row(j);
    std::uint64_t c0 = in(j);
    for (std::size_t w = w0; w < w1; ++w) {
      start[w] += turn(c0);
      v[w] = lcsStep(v[w], m0[w], c0);
      const bool last = w + 1 == words;
      visit.word(last ? v[w] & tail : v[w], last ? lastBits : 64, start[w],
                 Columns::at(w), j);
    }
    if (top) {
      end += turn(c0);
      visit.end(end, j);
    }
    out(j, c0);
  }
  if (top) c.end = end;
}

// A word near the target, from a kernel's own steps.
void visitWord(void* context, std::uint64_t bits, std::int64_t walk,
               std::size_t w, std::int64_t j) {
  static_cast<ZeroWalk*>(context)->word(bits, 64, walk, Columns::at(w), j);
}

// sweepTile with a kernel's own steps for the words of 64 bits; in the top
// tile the last word and the walk at |a| then go through sweepTile itself,
// from the carries those words hand on.
void sweepTileWith(const LcsSteps& steps, Columns& c, ZeroWalk& visit,
                   std::size_t w0, std::size_t w1, std::int64_t j0,
                   std::int64_t j1, const std::uint8_t* carryIn,
                   std::uint8_t* carryOut) {
  const bool top = w1 == c.words;
  const std::size_t full = top ? w1 - 1 : w1;
  // The carries out of the full words into the last (lcsSweepTiles' tiles
  // span at most kTileColumns columns).
  std::uint8_t carries[kTileColumns];
  const std::uint8_t* intoLast = carryIn;
  if (full > w0) {
    const WordVisitor visitor{&visitWord, &visit, visit.kLo, visit.kHi};
    steps.walks({c.match->data(), lcsRowStride(c.words), c.b.data(),
                 static_cast<std::int64_t>(c.b.size()), c.backwards},
                c.v.data(), c.start.data(), w0, full, j0, j1, carryIn,
                top ? carries : carryOut, visitor);
    intoLast = carries;
  }
  if (top) sweepTile(c, visit, full, w1, j0, j1, intoLast, carryOut);
}

// Columns [j0, j1) over the words [w0, w1) of a band, tile by tile on
// threads (lcsSweepTiles). A pass alone on its thread goes down whole
// columns: there the processor's prefetch keeps up with the rows of M, and
// the unrelated 64 KiB pair took 0.86 of its time on one core so.
void sweepBand(Columns& c, ZeroWalk& visit, std::size_t w0, std::size_t w1,
               std::int64_t j0, std::int64_t j1, const std::uint8_t* carryIn,
               std::uint8_t* carryOut, bool alone) {
  lcsSweepTiles(
      w0, w1, j0, j1, carryIn, carryOut, alone ? w1 - w0 : kTileWords,
      [&](std::size_t t0, std::size_t t1, std::int64_t c0, std::int64_t c1,
          const std::uint8_t* in, std::uint8_t* out) {
        if (c.steps != nullptr) {
          sweepTileWith(*c.steps, c, visit, t0, t1, c0, c1, in, out);
        } else {
          sweepTile(c, visit, t0, t1, c0, c1, in, out);
        }
      });
}

// Columns of b taken at a time by the bands of a pipeline, and the fewest
// words a band is given.
constexpr std::int64_t kChunkColumns = 1024;
constexpr std::size_t kLeastBandWords = 24;
// Bands to cut a pass into for each worker, where its words allow: with
// two, the faster threads of a busy machine can take over part of the
// slower ones' share (band_pipeline.h). The unrelated 64 KiB pair on all
// cores took 0.86 to 0.88 of the time of one band fixed to each thread,
// against 0.95 with one band a worker, 0.85 with three, 0.88 with four.
constexpr std::size_t kBandsPerWorker = 2;

// Whether the answer is settled once the second pass of a middle snake
// has swept its columns up to `column`, the first having ended (the
// argument is at middleSnakeOf). `firstLast` holds the first pass's last
// points, `last` the second's, which its lower bands may still be writing
// for later columns. The backward pass's diagonal delta - k is the forward
// pass's k. The diagonals are decided in turn from the answer's end, each
// by a test that does not depend on that order.
struct Verdict {
  const std::int32_t* firstLast;
  std::int32_t* last;
  std::int64_t kLo;
  std::int64_t kHi;
  std::int64_t n;
  std::int64_t m;
  bool least;            // the answer on the least diagonal, else the greatest
  bool forwardIsSecond;  // the second pass the forward one
  std::int64_t next;     // the diagonal to decide next

  std::int64_t seen(std::int64_t at) const {
    return std::atomic_ref<std::int32_t>(last[static_cast<std::size_t>(at)])
        .load(std::memory_order_relaxed);
  }
  // Whether diagonal k holds the answer (1), does not (0), or is not yet
  // decided (-1).
  int decide(std::int64_t k, std::int64_t column) const {
    if (!forwardIsSecond) {
      const std::int64_t x = firstLast[k - kLo];
      if (x < 0) return 0;
      // P = (x, x - k) is decided at the backward column that took b from
      // P's column on.
      if (m - (x - k) > column) return -1;
      return seen(kHi - k) >= n - x ? 1 : 0;
    }
    const std::int64_t r = firstLast[kHi - k];
    if (r < 0) return 0;
    const std::int64_t x = n - r;  // Q = (x, x - k)
    if (x - k > column) return -1;
    const std::int64_t f = seen(k - kLo);
    if (f < x) return 0;
    // F(k) is final once the point after it on k is swept (Cf never falls
    // along a diagonal), or where there is none.
    return f == n || f - k == m || f - k < column ? 1 : -1;
  }
  // Set once the first pass has ended, where the two overlap (null where
  // the second starts after the first).
  const std::atomic<bool>* firstEnded = nullptr;
  bool settled(std::int64_t column) {
    if (firstEnded != nullptr && !firstEnded->load(std::memory_order_acquire)) {
      return false;
    }
    for (; least ? next <= kHi : next >= kLo; next += least ? 1 : -1) {
      const int held = decide(next, column);
      if (held != 0) return held > 0;
    }
    return true;
  }
};

// One pass of columns, its words shared among bands.size() bands: band t's
// words are visited by bands[t], and the bands keep the last points of the
// diagonals in `last` between them. The pass keeps its column at
// `keptColumn` (0 to lastColumn) in `kept`.
struct ColumnPass {
  ColumnPass(ByteView a, ByteView b, bool backwards, std::int64_t target,
             std::int64_t lastColumnOf, std::int64_t keptColumnOf,
             std::size_t bandCount, std::int64_t kLo, std::int64_t kHi,
             PhasePool* pool, unsigned threads, const LcsSteps* steps,
             std::shared_ptr<const MatchTable> table = nullptr)
      : columns(a, b, backwards, target, pool, threads, steps,
                std::move(table)),
        lastColumn(lastColumnOf),
        keptColumn(keptColumnOf),
        // Column 0, until a later one is kept.
        kept(columns.v.begin(), columns.v.end()),
        diagonals(static_cast<std::size_t>(kHi - kLo + 1)),
        last(new std::int32_t[diagonals]) {
    // Hundreds of kilobytes of fresh memory on the largest ranges, filled
    // by the pool's threads as the table is.
    const unsigned pieces =
        firstTouchPieces(diagonals * sizeof(std::int32_t), pool, threads);
    auto fill = [&](unsigned p) {
      std::fill(last.get() + diagonals * p / pieces,
                last.get() + diagonals * (p + 1) / pieces, -1);
    };
    if (pieces <= 1) {
      fill(0);
    } else {
      pool->run(pieces, fill);
    }
    bands.assign(bandCount,
                 ZeroWalk{kLo, kHi, static_cast<std::int64_t>(a.size()),
                          last.get(), bandCount > 1});
  }

  std::pair<std::size_t, std::size_t> wordsOf(std::size_t t) const {
    return {lcsBandStart(columns.words, t, bands.size()),
            lcsBandStart(columns.words, t + 1, bands.size())};
  }
  std::size_t chunks() const {
    return static_cast<std::size_t>((lastColumn + kChunkColumns - 1) /
                                    kChunkColumns);
  }
  // Columns [j0, j1) (j0 >= 1) of band t, the carries as in sweepBand.
  // Returns whether the pass may end here as far as the words of bands 0
  // to t go (`below`: as far as those of bands 0 to t - 1 go): past its
  // kept column, and above the target at every position.
  bool sweepChunk(std::size_t t, std::int64_t j0, std::int64_t j1,
                  const std::uint8_t* carryIn, std::uint8_t* carryOut,
                  bool below) {
    const auto [w0, w1] = wordsOf(t);
    const std::int64_t k = keptColumn;
    sweepKeeping(columns, bands[t], w0, w1, j0, j1, carryIn, carryOut,
                 bands.size() == 1);
    // The highest band runs a chunk after all the others have: every
    // column before j1 is swept.
    const bool top = t + 1 == bands.size();
    // The chunk that ends at column `ends` chunks in.
    const auto ends = static_cast<std::size_t>((j1 - 1) / kChunkColumns);
    if (saved != nullptr && j1 - j0 == kChunkColumns &&
        ends % savedEvery == 0) {
      const std::size_t s = ends / savedEvery;
      std::copy(columns.v.begin() + static_cast<std::ptrdiff_t>(w0),
                columns.v.begin() + static_cast<std::ptrdiff_t>(w1),
                saved.get() + s * columns.words + w0);
      if (top) savedCount = s + 1;
    }
    return j1 > k && ((top && verdict && verdict->settled(j1 - 1)) ||
                      (below && columns.above(w0, w1)));
  }
  // Saves the column at the end of every savedEvery whole chunks from now
  // on, for the parts of the range (SavedColumns).
  void saveColumns() {
    savedEvery = savedSpacing(chunks());
    saved = std::make_shared_for_overwrite<std::uint64_t[]>(
        (chunks() / savedEvery + 1) * columns.words);
    std::copy(columns.v.begin(), columns.v.end(), saved.get());
    savedCount = 1;
  }
  SavedColumns savedColumns() {
    if (saved == nullptr) return {};
    return {std::move(saved), columns.words,
            kChunkColumns * static_cast<std::int64_t>(savedEvery), savedCount,
            nullptr};
  }
  // Columns [j0, j1) (j0 >= 1) of the words [w0, w1) of `c`, the pass's
  // columns or a copy of them, as sweepBand sweeps them; the words of the
  // kept column go to `kept` on the way.
  void sweepKeeping(Columns& c, ZeroWalk& visit, std::size_t w0, std::size_t w1,
                    std::int64_t j0, std::int64_t j1,
                    const std::uint8_t* carryIn, std::uint8_t* carryOut,
                    bool alone) {
    const std::int64_t k = keptColumn;
    if (j0 <= k && k < j1) {
      sweepBand(c, visit, w0, w1, j0, k + 1, carryIn, carryOut, alone);
      std::copy(c.v.begin() + static_cast<std::ptrdiff_t>(w0),
                c.v.begin() + static_cast<std::ptrdiff_t>(w1),
                kept.begin() + static_cast<std::ptrdiff_t>(w0));
      const std::int64_t done = k + 1 - j0;
      if (carryIn != nullptr) carryIn += done;
      if (carryOut != nullptr) carryOut += done;
      j0 = k + 1;
    }
    sweepBand(c, visit, w0, w1, j0, j1, carryIn, carryOut, alone);
  }
  // The last point of the pass's diagonal i, counted from its least (-1
  // for none), once swept.
  std::int64_t furthest(std::size_t i) const { return last[i]; }

  Columns columns;
  std::int64_t lastColumn;
  std::int64_t keptColumn;
  std::vector<std::uint64_t> kept;
  std::size_t diagonals;
  std::unique_ptr<std::int32_t[]> last;
  std::vector<ZeroWalk> bands;
  std::optional<Verdict> verdict;  // ends the pass once the answer is settled
  // The columns saved, one every savedEvery chunks: column s at words * s
  // for s below savedCount.
  std::shared_ptr<std::uint64_t[]> saved;
  std::size_t savedEvery = 1;
  std::size_t savedCount = 0;
};

// Sweeps the passes from column 0 on, all at once, as a pipeline of their
// bands over chunks of columns (band_pipeline.h), until each has passed
// its kept column and left its target behind, or its last column.
// Without a pool each pass goes in one band. With `lead`, `leading` of the
// workers first do that (runBandPipeline).
void runPasses(std::vector<ColumnPass*> passes, PhasePool* pool,
               unsigned workers, unsigned leading = 0,
               const std::function<void()>* lead = nullptr) {
  for (ColumnPass* p : passes) {
    for (std::size_t t = 0; t < p->bands.size(); ++t) {
      const auto [w0, w1] = p->wordsOf(t);
      firstColumn(p->columns, p->bands[t], w0, w1);
    }
  }
  if (pool == nullptr) {
    if (lead != nullptr) (*lead)();
    for (ColumnPass* p : passes) {
      for (std::int64_t j0 = 1; j0 <= p->lastColumn; j0 += kChunkColumns) {
        if (p->sweepChunk(0, j0,
                          std::min(p->lastColumn + 1, j0 + kChunkColumns),
                          nullptr, nullptr, true)) {
          break;
        }
      }
    }
    return;
  }
  // Both passes have as many bands and columns.
  runBandPipeline(
      *pool, workers, passes.size(), passes[0]->bands.size(),
      passes[0]->chunks(), static_cast<std::size_t>(kChunkColumns), true,
      [&](std::size_t pass, std::size_t t, std::size_t chunk,
          const std::uint8_t* carryIn, std::uint8_t* carryOut, bool below) {
        ColumnPass& p = *passes[pass];
        const std::int64_t j0 =
            1 + static_cast<std::int64_t>(chunk) * kChunkColumns;
        return p.sweepChunk(t, j0,
                            std::min(p.lastColumn + 1, j0 + kChunkColumns),
                            carryIn, carryOut, below);
      },
      leading, lead);
}

// Sweeps a pass over stretches of columns, each from a column saved
// before (SavedColumns), on up to `workers` of the pool's threads side by
// side: a thread takes the next stretch as it ends one, so none waits for
// another, and each goes down all the words of its stretch in tiles. On
// threads that beats sharing the words in bands, whose pipeline fills and
// drains on every pass and whose slowest band holds up those above it.
// A point is the same whichever stretch finds it, and each diagonal keeps
// the largest, so the last points are those of one sweep. A stretch whose
// first column is above the target everywhere, past the kept column, is
// not swept, nor any after it: the least cost in a column never falls from
// one column to the next (middleSnakeOf).
struct Stretches {
  Stretches(ColumnPass& pass, const SavedColumns& columns)
      : p(pass),
        saved(columns),
        every(columns.every),
        // Stretch s takes columns [s every + 1, (s + 1) every + 1), cut at
        // the pass's last column.
        needed(std::min<std::size_t>(
            saved.count,
            static_cast<std::size_t>((p.lastColumn + every - 1) / every))) {}
  // A thread's share: stretches until none is left.
  void work();

  ColumnPass& p;
  const SavedColumns& saved;
  const std::int64_t every;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> needed;
};

void Stretches::work() {
  Columns c = p.columns;
  ZeroWalk visit = p.bands[0];
  visit.shared = true;
  for (;;) {
    const std::size_t s = next.fetch_add(1, std::memory_order_relaxed);
    if (s >= needed.load(std::memory_order_relaxed)) return;
    const auto j0 = static_cast<std::int64_t>(s) * every;
    c.resume(saved.column(s), j0);
    if (s == 0) firstColumn(c, visit, 0, c.words);
    if (j0 >= p.keptColumn && c.above(0, c.words)) {
      // Every stretch before s is taken already: they are claimed in turn.
      std::size_t seen = needed.load(std::memory_order_relaxed);
      while (s < seen && !needed.compare_exchange_weak(
                             seen, s, std::memory_order_relaxed)) {
      }
      return;
    }
    // In tiles, however many words: threads sweep side by side.
    p.sweepKeeping(c, visit, 0, c.words, j0 + 1,
                   std::min(j0 + every, p.lastColumn) + 1, nullptr, nullptr,
                   false);
  }
}

void runStretches(ColumnPass& p, const SavedColumns& saved, PhasePool& pool,
                  unsigned workers) {
  Stretches s(p, saved);
  pool.run(workers, [&](unsigned) { s.work(); });
}

}  // namespace

// Let Cf(x, y) be the fewest edits from the start of the range to (x, y),
// and Cb(x, y) the fewest from (x, y) to its end, so D = Cf(N, M). Along a
// diagonal Cf never falls as x grows, and Cb never rises.
//
// The search meets at distance d = ceil(D / 2) (a meeting at distance e
// has a total of 2e - 1 or 2e, and it is the first meeting, whose total is
// D), in the forward pass for odd D and the backward pass for even D, each
// trying the diagonals k in increasing order. Its forward cell of diagonal
// k then holds F(k), the largest x on k with Cf <= d, and the test on k
// holds when the backward cell, which holds the least x on k with
// Cb <= D - d, is at most F(k): when Cb(P) <= D - d at P = (F(k), F(k) - k).
// As Cf + Cb >= D everywhere, that is when P lies on a shortest path with
// Cf(P) = d. So the search returns, on the least diagonal that holds such a
// point Q, the point of largest x with Cf <= d; it is such a point itself
// (Cf is d, as the parity of Cf is fixed along a diagonal, and Cb is at
// most Cb(Q)). Any such point passes the tests' ranges of diagonals
// (|k - fmid| <= d, |k - bmid| <= D - d). A cell off the rectangle would
// always pass the test (the backward search never leaves x <= N, y <= M),
// and the search's meeting lies in the rectangle, so the diagonals tried
// before it hold points of the rectangle, and none of them a point Q.
//
// Both costs come from LCS columns (lcs_columns.h): after j bytes of b,
// Cf(i, j) = i + j - 2 * (clear bits below bit i), so down the column Cf
// rises by one over a set bit and falls by one over a clear one. A pass
// over b finds every point with Cf = d, and keeps the last one on each
// diagonal (j grows along a diagonal): F(k). A pass over the reversed
// inputs gives Cb at each of those points, and the least diagonal whose
// point has Cb = D - d is the answer. It reads Cb at a point from the
// cost at the start of the point's word and the bits below it there. Only
// diagonals with |k - delta| <= D - d can hold a point Q (Cb is at least the
// difference of the lengths left), which bounds the part of each column walked.
//
// A pass need not sweep every column. A path to a point of column j + 1
// leaves column j at some point, by a step across (cost 1) or a match
// (cost 0), and then only goes down column j + 1: so the least cost in a
// column never falls from one column to the next. Once every point of a
// column costs more than the pass's target, no later column holds a point
// with that cost, and the pass ends. Between texts of very different
// lengths that is about half way (GPL-2 against GPL-3: 0.48 of the
// columns forward, 0.53 backward), between unrelated inputs at 0.89.
//
// So the forward pass no longer ends at column M, where its LCS gave D to
// check. Instead each pass keeps one column: the forward one column J =
// ceil(M / 2), the backward one the column that has taken b[J, M), and
// the LCS of a and b is the largest, over i, of LCS(a[0, i), b[0, J)) +
// LCS(a[i, N), b[J, M)) (a common subsequence splits at J). Each pass
// sweeps at least to its kept column.
namespace {

// The LCS of a (n bytes) and b from the columns that took b[0, J) over a
// and b[J, M) over a reversed (each LCS is the count of clear bits below a
// position, as in lcsLength).
std::int64_t lcsAcross(const std::vector<std::uint64_t>& front,
                       const std::vector<std::uint64_t>& back, std::int64_t n) {
  auto clear = [](const std::vector<std::uint64_t>& v, std::int64_t i) {
    const auto at = static_cast<std::size_t>(i);
    return static_cast<std::int64_t>(((v[at / 64] >> (at % 64)) & 1u) ^ 1u);
  };
  std::int64_t before = 0;  // LCS(a[0, i), b[0, J))
  std::int64_t after =      // LCS(a[i, n), b[J, M))
      lcsLength(back, static_cast<std::size_t>(n));
  std::int64_t best = after;
  for (std::int64_t i = 0; i < n; ++i) {
    before += clear(front, i);
    after -= clear(back, n - 1 - i);
    best = std::max(best, before + after);
  }
  return best;
}

// lcsMiddleSnake with the bits over a. `leastDiagonal`: the answer is on
// the least diagonal that holds a point Q, else on the greatest (the
// least diagonal of the inputs the other way round).
std::optional<LcsPoint> middleSnakeOf(ByteView a, ByteView b,
                                      std::int64_t differing,
                                      bool leastDiagonal, PhasePool* pool,
                                      unsigned threads, const LcsSteps* steps,
                                      SnakeColumns* columns) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto m = static_cast<std::int64_t>(b.size());
  const std::int64_t total = differing;
  if (n == 0 || m == 0 || total < 1 || total > n + m) return std::nullopt;
  const std::int64_t d = (total + 1) / 2;
  const std::int64_t rest = total - d;
  const std::int64_t delta = n - m;
  const std::int64_t kLo = std::max(-d, delta - rest);
  const std::int64_t kHi = std::min(d, delta + rest);
  if (kLo > kHi) return std::nullopt;

  // F(k) forward, and backward, on the reversed inputs, the last point
  // with cost D - d on each reversed diagonal delta - k: the least x on k
  // with Cb = D - d. The passes share the threads, in turn or side by side
  // (below).
  const std::size_t words = (a.size() + 63) / 64;
  const bool threaded = pool != nullptr && threads >= 2 && m > kChunkColumns;
  // A pass from an end whose columns were saved runs in stretches; the
  // other pass's pipeline starts beside them (below).
  const SavedColumns none;
  const SavedColumns& fromStart =
      columns != nullptr ? columns->fromStart : none;
  const SavedColumns& fromEnd = columns != nullptr ? columns->fromEnd : none;
  // Where the lengths differ by much of D the passes go side by side
  // (below), and on two threads so they do where they would go in turn,
  // each alone down whole columns.
  const bool close = 4 * std::max(delta, -delta) < total;
  const bool pair = threaded && threads == 2 && close;
  const bool inTurn = !pair && (!threaded || close);
  auto usable = [&](const SavedColumns& saved) {
    return threaded && inTurn && saved.stride >= words && saved.every > 0 &&
           saved.count > 1 &&
           static_cast<std::int64_t>(saved.count) * saved.every >= m;
  };
  const bool stretchForward = usable(fromStart);
  const bool stretchBackward = usable(fromEnd);
  const bool stretched = stretchForward || stretchBackward;
  const unsigned each = !threaded ? 1
                        : inTurn  ? threads
                                  : std::max(1u, threads / 2);
  const std::size_t bands =
      threaded && !pair ? std::max<std::size_t>(
                              1, std::min<std::size_t>(kBandsPerWorker * each,
                                                       words / kLeastBandWords))
                        : 1;
  // The reversed a is a copy (the side of the bits, at most 256 KiB where
  // the columns are used); b, which may be far longer, is read from its end.
  const std::string ra(a.rbegin(), a.rend());
  PhasePool* const shared = threaded ? pool : nullptr;
  const std::int64_t half = (m + 1) / 2;
  // A saved table of M is that of the range it was saved for; one of
  // another number of words cannot be this range's, and is not used.
  auto tableOf = [&](bool stretch, const SavedColumns& saved) {
    return stretch && saved.stride == words ? saved.match : nullptr;
  };
  ColumnPass forward(a, b, false, d, m, half, stretchForward ? 1 : bands, kLo,
                     kHi, shared, threads, steps,
                     tableOf(stretchForward, fromStart));
  ColumnPass backward(
      ra, b, true, rest, m, m - half, stretchBackward ? 1 : bands, delta - kHi,
      delta - kLo, shared, threads, steps, tableOf(stretchBackward, fromEnd));
  // Passes in bands save their columns for the parts, where these may take
  // them: parts of a range whose lengths differ by much of D are apart in
  // length too, and go side by side in bands (saving there took GPL-2
  // against GPL-3 on all cores about 1.01 of its time for nothing).
  if (columns != nullptr && threaded && close) {
    if (!stretchForward) forward.saveColumns();
    if (!stretchBackward) backward.saveColumns();
  }
  // Run in turn, the second pass may end before its last column once the
  // answer is settled. With the answer on the least diagonal and the
  // backward pass second: the test on diagonal k needs only Cb at P =
  // (F(k), F(k) - k), whose walk the backward pass has at the column of P
  // (Cb >= D - d there, and Cb = D - d just where P is found), and a later
  // point of the pass on k, of less x, never changes that outcome. So once
  // the diagonals from kLo on are decided, up to the first that meets, the
  // rest of the pass is not needed: between unrelated inputs it then ends
  // near the middle of the columns instead of at 0.89 of them, and one core
  // took 0.84 to 0.88 of the time on the unrelated 64 KiB pair. With the
  // forward pass second it is the other way round: Cf at Q = (x, x - k), x
  // the least with Cb = D - d, decides diagonal k from the forward pass,
  // where Cf(Q) = d makes Q a point found, and the answer F(k) must be
  // final itself. Either test holds for the diagonals in either order, so
  // the answer on the greatest diagonal is settled the same way, from kHi
  // down.
  //
  // On threads the passes run side by side where the second would not go
  // much further than the verdict anyway, which is where the lengths differ
  // by much of D, as between texts of very different lengths: there each
  // pass ends half way by itself, and in turn lost the overlap of the two
  // pipelines (GPL-2 against GPL-3 and LGPL-2.1 against LGPL-3 on all
  // cores: 1.10 and 1.14 of the time side by side). With lengths close
  // against D (unrelated inputs, and their parts) in turn took 0.95 of the
  // time of side by side on the unrelated pair. Side by side the verdict
  // could help little: the lowest diagonals' F(k) lie on the last columns
  // the forward pass sweeps. On two threads, where they would go in turn,
  // they go side by side too, one band each down whole columns: a pipeline
  // of bands on two workers waits for its carries for much of the pass
  // (parts of the unrelated 64 KiB pair, 8 KiB and 16 KiB, on two cores:
  // 0.68 to 0.92 and 0.61 to 0.79 of the time of the pipeline). Where they
  // go side by side anyway, two bands a pass let the faster worker take
  // over some of the other pass (one band each: GPL-2 against GPL-3 on all
  // cores 1.02 of the time).
  //
  // A pass from saved columns runs in stretches (Stretches), and the other
  // in bands with the verdict, where the passes would go in turn: the
  // pipeline of bands gets much less done a thread than the stretches (the
  // first middle snake of the unrelated 64 KiB pair on 15 threads: 13.1 to 14.4
  // ms against 19.0 to 21.2 ms). Where they go side by side, the second pass in
  // turn lost more than the stretches gained (GPL-2 against GPL-3: 1.12 of the
  // time). The second pass's pipeline does not wait for the stretches, only its
  // verdict does: half the threads sweep the stretches while the others fill
  // the pipeline, which needs no first pass to sweep, and they join it as they
  // end. The first middle snake of the unrelated pair on 15 threads took 10.9
  // to 12.7 ms against 13.6 to 16.6 ms (the other pass's pipeline after all the
  // stretches), on 8 threads over 32 KiB 4.7 ms against 7.4 ms; with 4
  // or 11 of the 15 threads on the stretches, 18.6 to 18.9 ms and 13.8 ms.
  auto verdictAfter = [&](const ColumnPass& first, ColumnPass& second) {
    second.verdict = Verdict{.firstLast = first.last.get(),
                             .last = second.last.get(),
                             .kLo = kLo,
                             .kHi = kHi,
                             .n = n,
                             .m = m,
                             .least = leastDiagonal,
                             .forwardIsSecond = &second == &forward,
                             .next = leastDiagonal ? kLo : kHi};
  };
  if (stretched) {
    ColumnPass& first = stretchForward ? forward : backward;
    ColumnPass& second = stretchForward ? backward : forward;
    if (stretchForward && stretchBackward) {
      runStretches(first, fromStart, *pool, threads);
      runStretches(second, fromEnd, *pool, threads);
    } else {
      Stretches stretches(first, stretchForward ? fromStart : fromEnd);
      const unsigned leading = static_cast<unsigned>(
          std::min<std::size_t>((threads + 1) / 2, bands));
      std::atomic<unsigned> sweeping{leading};
      std::atomic<bool> firstEnded{false};
      const std::function<void()> lead = [&] {
        stretches.work();
        if (sweeping.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          firstEnded.store(true, std::memory_order_release);
        }
      };
      verdictAfter(first, second);
      second.verdict->firstEnded = &firstEnded;
      runPasses({&second}, shared, threads, leading, &lead);
    }
  } else if (inTurn) {
    ColumnPass& first = leastDiagonal ? forward : backward;
    ColumnPass& second = leastDiagonal ? backward : forward;
    runPasses({&first}, shared, threads);
    verdictAfter(first, second);
    runPasses({&second}, shared, threads);
  } else {
    runPasses({&forward, &backward}, shared, threads);
  }
  if (forward.saved != nullptr) columns->fromStart = forward.savedColumns();
  if (backward.saved != nullptr) columns->fromEnd = backward.savedColumns();
  // The kept columns give D itself: refuse a wrong one.
  if (n + m - 2 * lcsAcross(forward.kept, backward.kept, n) != total) {
    return std::nullopt;
  }
  // Cb(F(k)) = D - d exactly when the least x with Cb = D - d is at or
  // below F(k): Cb never rises along the diagonal, and is at least D - d at
  // F(k), where Cf = d.
  // The first such diagonal from the side the answer is wanted on.
  const std::int64_t span = kHi - kLo;
  for (std::int64_t i = 0; i <= span; ++i) {
    const std::int64_t k = leastDiagonal ? kLo + i : kHi - i;
    const std::int64_t x = forward.furthest(static_cast<std::size_t>(k - kLo));
    const std::int64_t r = backward.furthest(static_cast<std::size_t>(kHi - k));
    if (x >= 0 && r >= 0 && n - r <= x) return LcsPoint{x, x - k};
  }
  return std::nullopt;
}

}  // namespace

// The bits go over the shorter input, which keeps the tables small, unless
// saved columns say otherwise. Swapping the inputs swaps x and y, so the
// least diagonal x - y becomes the greatest, and the largest x on a
// diagonal the largest y.
std::optional<LcsPoint> lcsMiddleSnake(ByteView a, ByteView b,
                                       std::int64_t differing, PhasePool* pool,
                                       unsigned threads, const LcsSteps* steps,
                                       SnakeColumns* columns) {
  if (pool == nullptr) threads = 1;
  bool overA = a.size() <= b.size();
  if (columns != nullptr) {
    if (columns->fromStart.count > 0 || columns->fromEnd.count > 0) {
      overA = columns->overA;
    }
    columns->overA = overA;
  }
  if (overA) {
    return middleSnakeOf(a, b, differing, true, pool, threads, steps, columns);
  }
  const std::optional<LcsPoint> p =
      middleSnakeOf(b, a, differing, false, pool, threads, steps, columns);
  if (!p) return std::nullopt;
  return LcsPoint{p->y, p->x};
}

}  // namespace tarvex::detail
