#include "diff/lcs_snake.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "diff/lcs_columns.h"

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
// b[0, j)) less `target` is a walk g over the bits; `visit` sees it word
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
// side by side, each in its own lane. Returns the LCS of a and the first
// `lastColumn` bytes of b.
template <typename Visit>
std::int64_t sweepColumns(ByteView a, ByteView b, std::int64_t lastColumn,
                          std::int64_t target, Visit& visit) {
  const std::size_t words = (a.size() + 63) / 64;
  const std::vector<std::uint64_t> match = lcsMatchTable(a, words);
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  const auto lastBits = static_cast<unsigned>(a.size() - 64 * (words - 1));
  const std::uint64_t tail = lowBits(lastBits);
  auto at = [](std::size_t w) { return 64 * static_cast<std::int64_t>(w); };
  // The walk at the first position of each word, and at |a|, in column 0.
  std::vector<std::int64_t> start(words);
  for (std::size_t w = 0; w < words; ++w) start[w] = at(w) - target;
  std::int64_t end = static_cast<std::int64_t>(a.size()) - target;
  auto row = [&](std::int64_t j) {
    return match.data() +
           static_cast<unsigned char>(b[static_cast<std::size_t>(j - 1)]) *
               words;
  };
  auto turn = [](std::uint64_t carry) {
    return 1 - 2 * static_cast<std::int64_t>(carry);
  };
  visit.begin(0, 0);
  for (std::size_t w = 0; w < words; ++w) {
    const bool last = w + 1 == words;
    visit.word(last ? v[w] & tail : v[w], last ? lastBits : 64, start[w], at(w),
               0, 0);
  }
  visit.end(end, 0, 0);
  std::int64_t j = 1;
  for (; j + 3 <= lastColumn; j += 4) {
    const std::uint64_t* m0 = row(j);
    const std::uint64_t* m1 = row(j + 1);
    const std::uint64_t* m2 = row(j + 2);
    const std::uint64_t* m3 = row(j + 3);
    std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (unsigned lane = 0; lane < 4; ++lane) visit.begin(j + lane, lane);
    std::size_t w = 0;
    for (; w + 1 < words; ++w) {
      const std::int64_t i0 = at(w);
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
    const std::int64_t i0 = at(w);
    std::int64_t g = start[w] + turn(c0);
    std::uint64_t x = lcsStep(v[w], m0[w], c0);
    visit.word(x & tail, lastBits, g, i0, j, 0);
    g += turn(c1);
    x = lcsStep(x, m1[w], c1);
    visit.word(x & tail, lastBits, g, i0, j + 1, 1);
    g += turn(c2);
    x = lcsStep(x, m2[w], c2);
    visit.word(x & tail, lastBits, g, i0, j + 2, 2);
    g += turn(c3);
    x = lcsStep(x, m3[w], c3);
    visit.word(x & tail, lastBits, g, i0, j + 3, 3);
    v[w] = x;
    start[w] = g;
    end += turn(c0);
    visit.end(end, j, 0);
    end += turn(c1);
    visit.end(end, j + 1, 1);
    end += turn(c2);
    visit.end(end, j + 2, 2);
    end += turn(c3);
    visit.end(end, j + 3, 3);
  }
  for (; j <= lastColumn; ++j) {
    const std::uint64_t* m0 = row(j);
    std::uint64_t c0 = 0;
    visit.begin(j, 0);
    for (std::size_t w = 0; w < words; ++w) {
      start[w] += turn(c0);
      v[w] = lcsStep(v[w], m0[w], c0);
      const bool last = w + 1 == words;
      visit.word(last ? v[w] & tail : v[w], last ? lastBits : 64, start[w],
                 at(w), j, 0);
    }
    end += turn(c0);
    visit.end(end, j, 0);
  }
  std::int64_t clear = 0;
  for (std::size_t w = 0; w < words; ++w) {
    clear += bitCount(~v[w] & (w + 1 < words ? ~std::uint64_t{0} : tail));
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

// Every point with the target cost on a diagonal i - j in [kLo, kHi], to
// found(i, j). A word the walk starts too far from zero to reach it (it
// moves by one a bit), or that lies off the band, is passed in one step;
// otherwise its bytes are, eight bits by table.
template <typename Found>
struct ZeroWalk {
  std::int64_t kLo;
  std::int64_t kHi;
  std::int64_t n;
  Found found;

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
          const std::int64_t i = i0 + at + std::countr_zero(zeros);
          if (i - j >= kLo && i - j <= kHi) found(i, j);
          zeros &= zeros - 1;
        }
      }
      g += rise(byte, span);
    }
  }
  void end(std::int64_t g, std::int64_t j, unsigned) {
    if (g == 0 && n - j >= kLo && n - j <= kHi) found(n, j);
  }
};

// The walk's value at chosen points, column by column: the points of
// column j are points[first[j], first[j + 1]), in increasing position, and
// hit(p) hears of each point p where it is zero.
template <typename Hit>
struct PointCosts {
  struct Point {
    std::int64_t i;
    std::int64_t tag;
  };
  const std::vector<Point>& points;
  const std::vector<std::size_t>& first;
  Hit hit;
  std::array<std::size_t, 4> next{};
  std::array<std::size_t, 4> stop{};

  void begin(std::int64_t j, unsigned lane) {
    next[lane] = first[static_cast<std::size_t>(j)];
    stop[lane] = first[static_cast<std::size_t>(j) + 1];
  }
  void word(std::uint64_t x, unsigned bits, std::int64_t g, std::int64_t i0,
            std::int64_t, unsigned lane) {
    std::size_t& p = next[lane];
    for (; p < stop[lane] && points[p].i < i0 + bits; ++p) {
      const auto below = static_cast<unsigned>(points[p].i - i0);
      if (g + rise(x & lowBits(below), below) == 0) hit(points[p].tag);
    }
  }
  void end(std::int64_t g, std::int64_t, unsigned lane) {
    for (std::size_t& p = next[lane]; p < stop[lane]; ++p) {
      if (g == 0) hit(points[p].tag);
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
                                      bool leastDiagonal) {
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
  std::vector<std::int64_t> furthest(static_cast<std::size_t>(kHi - kLo + 1),
                                     -1);
  auto keep = [&](std::int64_t i, std::int64_t j) {
    std::int64_t& x = furthest[static_cast<std::size_t>(i - j - kLo)];
    x = std::max(x, i);
  };
  ZeroWalk<decltype(keep)> zeros{kLo, kHi, n, keep};
  // The forward pass also gives D itself: refuse a wrong one.
  if (n + m - 2 * sweepColumns(a, b, m, d, zeros) != total) {
    return std::nullopt;
  }

  // Backward, on the reversed inputs: Cb at each F(k), whose point lies
  // n - x bytes of a and m - y of b before the end.
  using Costs = PointCosts<std::function<void(std::int64_t)>>;
  std::vector<std::size_t> first(static_cast<std::size_t>(m) + 2, 0);
  std::vector<Costs::Point> points;
  std::int64_t lastColumn = 0;
  {
    std::vector<std::pair<std::int64_t, Costs::Point>> byColumn;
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
  std::optional<std::int64_t> best;
  Costs costs{points, first, [&](std::int64_t k) {
                if (!best || (leastDiagonal ? k < *best : k > *best)) {
                  best = k;
                }
              }};
  const std::string ra(a.rbegin(), a.rend());
  const std::string rb(b.rbegin(), b.rend());
  sweepColumns(ra, rb, lastColumn, rest, costs);
  if (!best) return std::nullopt;
  const std::int64_t x = furthest[static_cast<std::size_t>(*best - kLo)];
  return LcsPoint{x, x - *best};
}

}  // namespace

// The bits go over the shorter input, which keeps the tables small.
// Swapping the inputs swaps x and y, so the least diagonal x - y becomes
// the greatest, and the largest x on a diagonal the largest y.
std::optional<LcsPoint> lcsMiddleSnake(ByteView a, ByteView b,
                                       std::int64_t differing) {
  if (a.size() <= b.size()) return middleSnakeOf(a, b, differing, true);
  const std::optional<LcsPoint> p = middleSnakeOf(b, a, differing, false);
  if (!p) return std::nullopt;
  return LcsPoint{p->y, p->x};
}

}  // namespace tarvex::detail
