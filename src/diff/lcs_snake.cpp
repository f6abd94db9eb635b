#include "diff/lcs_snake.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "diff/lcs_columns.h"
#include "diff/phase_pool.h"

namespace tarvex::detail {

namespace {

// Bits [0, bits) of a word.
std::uint64_t lowBits(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// Set bits of a word, the portable way (the engine's code runs on any
// x86-64, and this is used off the hot loops).
inline std::int64_t bitCount(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::int64_t>((x * 0x0101010101010101u) >> 56);
}

// The change of the walk over the `bits` low bits of x (the others clear):
// up one for a set bit, down one for a clear one.
inline std::int64_t rise(std::uint64_t x, unsigned bits) {
  return 2 * bitCount(x) - static_cast<std::int64_t>(bits);
}

// The columns of the LCS of a against b, j = 0 to `lastColumn` (column j
// has taken j bytes of b). Down column j the cost i + j - 2 LCS(a[0, i),
// b[0, j)) less `target` is a walk g over the bits; a visitor sees it word
// by word: begin(j, lane) before a column, word(x, bits, g, i0, j, lane)
// for the word whose first position is i0 (its `bits` low bits, the others
// clear; g at i0), and end(g, j, lane) with g at position |a|.
//
// The walk's value at the start of each word is kept from column to
// column instead of counted from the bits: from column j - 1 to j the cost
// at position i changes by 1 - 2 (LCS(a[0, i), b[0, j)) - LCS(a[0, i),
// b[0, j - 1))), and at the first position of a word that change of the
// LCS is the carry of the addition into the word (at position |a|, the
// carry out of the last word, through the set bits above it). Four bytes
// of b go over the words together, as in editDistance: four carry chains
// side by side, each in its own lane.
struct Columns {
  Columns(ByteView a, ByteView bytes, std::int64_t target)
      : words((a.size() + 63) / 64),
        match(lcsMatchTable(a, words)),
        v(words, ~std::uint64_t{0}),
        start(words),
        lastBits(static_cast<unsigned>(a.size() - 64 * (words - 1))),
        tail(lowBits(lastBits)),
        end(static_cast<std::int64_t>(a.size()) - target),
        b(bytes) {
    for (std::size_t w = 0; w < words; ++w) start[w] = at(w) - target;
  }

  static std::int64_t at(std::size_t w) {
    return 64 * static_cast<std::int64_t>(w);
  }
  const std::uint64_t* row(std::int64_t j) const {
    return match.data() +
           static_cast<unsigned char>(b[static_cast<std::size_t>(j - 1)]) *
               words;
  }

  std::size_t words;
  std::vector<std::uint64_t> match;
  std::vector<std::uint64_t> v;  // the column
  // The walk at the first position of each word, and at |a|.
  std::vector<std::int64_t> start;
  unsigned lastBits;
  std::uint64_t tail;
  std::int64_t end;
  ByteView b;
};

inline std::int64_t turn(std::uint64_t carry) {
  return 1 - 2 * static_cast<std::int64_t>(carry);
}

// Column 0, before any byte of b, for the words [w0, w1).
template <typename Visit>
void firstColumn(Columns& c, Visit& visit, std::size_t w0, std::size_t w1) {
  visit.begin(0, 0);
  for (std::size_t w = w0; w < w1; ++w) {
    const bool last = w + 1 == c.words;
    visit.word(last ? c.v[w] & c.tail : c.v[w], last ? c.lastBits : 64,
               c.start[w], Columns::at(w), 0, 0);
  }
  if (w1 == c.words) visit.end(c.end, 0, 0);
}

// Columns [j0, j1) (j0 >= 1) over the words [w0, w1). The carry into word
// w0 of column j is carryIn[j - j0] (none without carryIn), and the carry
// out of word w1 - 1 goes to carryOut[j - j0] (if given). Only the band
// with the last word sees the walk at |a|.
template <typename Visit>
void sweepBand(Columns& c, Visit& visit, std::size_t w0, std::size_t w1,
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
  std::uint64_t* const v = c.v.data();
  std::int64_t* const start = c.start.data();
  std::int64_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const std::uint64_t* m0 = c.row(j);
    const std::uint64_t* m1 = c.row(j + 1);
    const std::uint64_t* m2 = c.row(j + 2);
    const std::uint64_t* m3 = c.row(j + 3);
    std::uint64_t c0 = in(j), c1 = in(j + 1), c2 = in(j + 2), c3 = in(j + 3);
    for (unsigned lane = 0; lane < 4; ++lane) visit.begin(j + lane, lane);
    for (std::size_t w = w0; w < full; ++w) {
      const std::int64_t i0 = Columns::at(w);
      std::int64_t g = start[w] + turn(c0);
      std::uint64_t x = lcsStep(v[w], m0[w], c0);
      visit.word(x, 64, g, i0, j, 0);
      g += turn(c1);
      x = lcsStep(x, m1[w], c1);
      visit.word(x, 64, g, i0, j + 1, 1);
      g += turn(c2);
      x = lcsStep(x, m2[w], c2);
      visit.word(x, 64, g, i0, j + 2, 2);
      g += turn(c3);
      x = lcsStep(x, m3[w], c3);
      visit.word(x, 64, g, i0, j + 3, 3);
      v[w] = x;
      start[w] = g;
    }
    if (top) {
      const std::size_t w = full;
      const std::int64_t i0 = Columns::at(w);
      const unsigned bits = c.lastBits;
      std::int64_t g = start[w] + turn(c0);
      std::uint64_t x = lcsStep(v[w], m0[w], c0);
      visit.word(x & c.tail, bits, g, i0, j, 0);
      g += turn(c1);
      x = lcsStep(x, m1[w], c1);
      visit.word(x & c.tail, bits, g, i0, j + 1, 1);
      g += turn(c2);
      x = lcsStep(x, m2[w], c2);
      visit.word(x & c.tail, bits, g, i0, j + 2, 2);
      g += turn(c3);
      x = lcsStep(x, m3[w], c3);
      visit.word(x & c.tail, bits, g, i0, j + 3, 3);
      v[w] = x;
      start[w] = g;
      c.end += turn(c0);
      visit.end(c.end, j, 0);
      c.end += turn(c1);
      visit.end(c.end, j + 1, 1);
      c.end += turn(c2);
      visit.end(c.end, j + 2, 2);
      c.end += turn(c3);
      visit.end(c.end, j + 3, 3);
    }
    out(j, c0);
    out(j + 1, c1);
    out(j + 2, c2);
    out(j + 3, c3);
  }
  for (; j < j1; ++j) {
    const std::uint64_t* m0 = c.row(j);
    std::uint64_t c0 = in(j);
    visit.begin(j, 0);
    for (std::size_t w = w0; w < w1; ++w) {
      start[w] += turn(c0);
      v[w] = lcsStep(v[w], m0[w], c0);
      const bool last = w + 1 == c.words;
      visit.word(last ? v[w] & c.tail : v[w], last ? c.lastBits : 64, start[w],
                 Columns::at(w), j, 0);
    }
    if (top) {
      c.end += turn(c0);
      visit.end(c.end, j, 0);
    }
    out(j, c0);
  }
}

// Columns of b taken at a time by the bands of a pipeline, and the fewest
// words a band is given.
constexpr std::int64_t kChunkColumns = 1024;
constexpr std::size_t kLeastBandWords = 24;

// The bands the words of `a` are shared among, for a sweep of `columns`
// columns on up to `threads` threads.
std::size_t bandsFor(std::size_t aSize, std::int64_t columns,
                     unsigned threads) {
  const std::size_t words = (aSize + 63) / 64;
  if (threads <= 1 || columns <= kChunkColumns) return 1;
  return std::max<std::size_t>(
      1, std::min<std::size_t>(threads, words / kLeastBandWords));
}

// Every column from 0 to `lastColumn`, the words shared among
// visits.size() bands (band t's words visited by visits[t]) as in
// editDistance: in wave s band t does chunk s - t of the columns, whose
// carries the band below made in wave s - 1. Returns the LCS of a and the
// first `lastColumn` bytes of b.
template <typename Visit>
std::int64_t sweepColumns(ByteView a, ByteView b, std::int64_t lastColumn,
                          std::int64_t target, std::vector<Visit>& visits,
                          PhasePool* pool) {
  Columns c(a, b, target);
  const std::size_t bands = visits.size();
  auto wordsOf = [&](std::size_t t) {
    return std::pair{c.words * t / bands, c.words * (t + 1) / bands};
  };
  for (std::size_t t = 0; t < bands; ++t) {
    firstColumn(c, visits[t], wordsOf(t).first, wordsOf(t).second);
  }
  if (bands == 1 || pool == nullptr) {
    sweepBand(c, visits[0], 0, c.words, 1, lastColumn + 1, nullptr, nullptr);
  } else {
    const auto chunks = static_cast<std::size_t>(
        (lastColumn + kChunkColumns - 1) / kChunkColumns);
    std::vector<std::uint8_t> carries(bands * 2 *
                                      static_cast<std::size_t>(kChunkColumns));
    auto carriesInto = [&](std::size_t t, std::size_t chunk) {
      return &carries[(t * 2 + chunk % 2) *
                      static_cast<std::size_t>(kChunkColumns)];
    };
    for (std::size_t wave = 0; wave + 1 < chunks + bands; ++wave) {
      const std::size_t first = wave < chunks ? 0 : wave - chunks + 1;
      const std::size_t last = std::min(bands - 1, wave);
      pool->run(static_cast<unsigned>(last - first + 1), [&](unsigned p) {
        const std::size_t t = first + p;
        const std::size_t chunk = wave - t;
        const std::int64_t j0 =
            1 + static_cast<std::int64_t>(chunk) * kChunkColumns;
        const auto [w0, w1] = wordsOf(t);
        sweepBand(c, visits[t], w0, w1, j0,
                  std::min(lastColumn + 1, j0 + kChunkColumns),
                  t == 0 ? nullptr : carriesInto(t, chunk),
                  t + 1 < bands ? carriesInto(t + 1, chunk) : nullptr);
      });
    }
  }
  std::int64_t clear = 0;
  for (std::size_t w = 0; w < c.words; ++w) {
    clear += bitCount(~c.v[w] & (w + 1 < c.words ? ~std::uint64_t{0} : c.tail));
  }
  return clear;
}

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
// its bytes are, eight bits by table.
struct ZeroWalk {
  std::int64_t kLo;
  std::int64_t kHi;
  std::int64_t n;
  std::vector<std::int64_t> furthest;

  void found(std::int64_t i, std::int64_t j) {
    if (i - j < kLo || i - j > kHi) return;
    std::int64_t& x = furthest[static_cast<std::size_t>(i - j - kLo)];
    x = std::max(x, i);  // j, and so i, grows along a diagonal
  }
  void begin(std::int64_t, unsigned) {}
  void word(std::uint64_t x, unsigned bits, std::int64_t g, std::int64_t i0,
            std::int64_t j, unsigned) {
    const std::int64_t width = bits;
    if (g >= width || g <= -width || i0 - j > kHi || i0 + width - 1 - j < kLo) {
      return;
    }
    for (unsigned at = 0; at < bits; at += 8) {
      const auto byte = static_cast<unsigned>((x >> at) & 0xff);
      const unsigned span = std::min(8u, bits - at);
      if (g > -8 && g < 8) {
        unsigned zeros =
            kZeros[byte][static_cast<std::size_t>(g + 8)] & ((1u << span) - 1);
        while (zeros != 0) {
          found(i0 + at + std::countr_zero(zeros), j);
          zeros &= zeros - 1;
        }
      }
      g += rise(byte, span);
    }
  }
  void end(std::int64_t g, std::int64_t j, unsigned) {
    if (g == 0) found(n, j);
  }
};

// Whether the walk is zero at chosen points, column by column: the points
// of column j are points[first[j], first[j + 1]), in increasing position,
// each tagged with its diagonal. Keeps the least diagonal (or with `least`
// false the greatest) among those where it is, for the points from
// position `lo` on (a band's words start there).
struct PointCosts {
  struct Point {
    std::int64_t i;
    std::int64_t k;
  };
  const std::vector<Point>* points;
  const std::vector<std::size_t>* first;
  std::int64_t lo;
  bool least;
  std::optional<std::int64_t> best;
  std::array<std::size_t, 4> next{};
  std::array<std::size_t, 4> stop{};

  void hit(std::int64_t k) {
    if (!best || (least ? k < *best : k > *best)) best = k;
  }
  void begin(std::int64_t j, unsigned lane) {
    const auto from =
        points->begin() + static_cast<std::ptrdiff_t>((*first)[std::size_t(j)]);
    const auto to = points->begin() +
                    static_cast<std::ptrdiff_t>((*first)[std::size_t(j) + 1]);
    next[lane] = static_cast<std::size_t>(
        std::lower_bound(
            from, to, lo,
            [](const Point& p, std::int64_t at) { return p.i < at; }) -
        points->begin());
    stop[lane] = static_cast<std::size_t>(to - points->begin());
  }
  void word(std::uint64_t x, unsigned bits, std::int64_t g, std::int64_t i0,
            std::int64_t, unsigned lane) {
    std::size_t& p = next[lane];
    for (; p < stop[lane] && (*points)[p].i < i0 + bits; ++p) {
      const auto below = static_cast<unsigned>((*points)[p].i - i0);
      if (g + rise(x & lowBits(below), below) == 0) hit((*points)[p].k);
    }
  }
  void end(std::int64_t g, std::int64_t, unsigned lane) {
    for (std::size_t& p = next[lane]; p < stop[lane]; ++p) {
      if (g == 0) hit((*points)[p].k);
    }
  }
};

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
namespace {

// lcsMiddleSnake with the bits over a. `leastDiagonal`: the answer is on
// the least diagonal that holds a point Q, else on the greatest (the
// least diagonal of the inputs the other way round).
std::optional<LcsPoint> middleSnakeOf(ByteView a, ByteView b,
                                      std::int64_t differing,
                                      bool leastDiagonal, PhasePool* pool,
                                      unsigned threads) {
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

  // Forward: F(k), -1 for none, for the diagonals that can hold a point Q.
  // Each band keeps the last points of its own words; a diagonal's last
  // point is in the highest band that has one.
  const std::size_t forwardBands = bandsFor(a.size(), m, threads);
  std::vector<ZeroWalk> walks(
      forwardBands, ZeroWalk{kLo, kHi, n,
                             std::vector<std::int64_t>(
                                 static_cast<std::size_t>(kHi - kLo + 1), -1)});
  // The forward pass also gives D itself: refuse a wrong one.
  if (n + m - 2 * sweepColumns(a, b, m, d, walks, pool) != total) {
    return std::nullopt;
  }
  std::vector<std::int64_t>& furthest = walks[0].furthest;
  for (std::size_t t = 1; t < walks.size(); ++t) {
    for (std::size_t k = 0; k < furthest.size(); ++k) {
      furthest[k] = std::max(furthest[k], walks[t].furthest[k]);
    }
  }

  // Backward, on the reversed inputs: Cb at each F(k), whose point lies
  // n - x bytes of a and m - y of b before the end.
  std::vector<std::size_t> first(static_cast<std::size_t>(m) + 2, 0);
  std::vector<PointCosts::Point> points;
  std::int64_t lastColumn = 0;
  {
    std::vector<std::pair<std::int64_t, PointCosts::Point>> byColumn;
    for (std::int64_t k = kLo; k <= kHi; ++k) {
      const std::int64_t x = furthest[static_cast<std::size_t>(k - kLo)];
      if (x >= 0) byColumn.push_back({m - (x - k), {n - x, k}});
    }
    std::sort(byColumn.begin(), byColumn.end(),
              [](const auto& p, const auto& q) {
                return p.first != q.first ? p.first < q.first
                                          : p.second.i < q.second.i;
              });
    for (const auto& [column, point] : byColumn) {
      ++first[static_cast<std::size_t>(column) + 1];
      points.push_back(point);
      lastColumn = std::max(lastColumn, column);
    }
    for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
  }
  const std::size_t backwardBands = bandsFor(a.size(), lastColumn, threads);
  const std::size_t words = (a.size() + 63) / 64;
  std::vector<PointCosts> costs;
  for (std::size_t t = 0; t < backwardBands; ++t) {
    costs.push_back({&points, &first,
                     64 * static_cast<std::int64_t>(words * t / backwardBands),
                     leastDiagonal, std::nullopt});
  }
  const std::string ra(a.rbegin(), a.rend());
  const std::string rb(b.rbegin(), b.rend());
  sweepColumns(ra, rb, lastColumn, rest, costs, pool);
  std::optional<std::int64_t> best;
  for (const PointCosts& band : costs) {
    if (band.best &&
        (!best || (leastDiagonal ? *band.best < *best : *band.best > *best))) {
      best = band.best;
    }
  }
  if (!best) return std::nullopt;
  const std::int64_t x = furthest[static_cast<std::size_t>(*best - kLo)];
  return LcsPoint{x, x - *best};
}

}  // namespace

// The bits go over the shorter input, which keeps the tables small.
// Swapping the inputs swaps x and y, so the least diagonal x - y becomes
// the greatest, and the largest x on a diagonal the largest y.
std::optional<LcsPoint> lcsMiddleSnake(ByteView a, ByteView b,
                                       std::int64_t differing, PhasePool* pool,
                                       unsigned threads) {
  if (pool == nullptr) threads = 1;
  if (a.size() <= b.size()) {
    return middleSnakeOf(a, b, differing, true, pool, threads);
  }
  const std::optional<LcsPoint> p =
      middleSnakeOf(b, a, differing, false, pool, threads);
  if (!p) return std::nullopt;
  return LcsPoint{p->y, p->x};
}

}  // namespace tarvex::detail
