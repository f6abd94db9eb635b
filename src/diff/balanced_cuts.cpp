#include "diff/balanced_cuts.h"

#include <algorithm>
#include <cmath>

namespace tarvex::detail {

namespace {

std::vector<std::int64_t> equalCuts(std::int64_t lo, std::int64_t hi,
                                    unsigned slices) {
  std::vector<std::int64_t> cuts(slices + 1);
  for (unsigned j = 0; j <= slices; ++j) {
    cuts[j] = lo + (hi - lo) * j / slices;
  }
  return cuts;
}

}  // namespace

// The earlier pieces give a cost per diagonal that is constant on each of
// them; its running total from lo is a piecewise linear, increasing
// function, and cut j goes where that total reaches j / slices of the
// whole. A piece measured as nearly free is taken to cost at least a
// sixteenth of the average, so that one odd measurement cannot hand a
// single slice most of the range. Widths below `least` are then raised
// from the left, and the cuts lowered again from the right where that
// pushed them past hi: with hi - lo >= slices * least both passes keep
// every piece at least `least` wide.
std::vector<std::int64_t> balancedCuts(std::int64_t lo, std::int64_t hi,
                                       unsigned slices, std::int64_t least,
                                       const std::vector<std::int64_t>& before,
                                       const std::vector<double>& cost) {
  if (slices == 0) return {lo};
  const std::size_t n = cost.size();
  least = std::max<std::int64_t>(least, 1);
  if (n == 0 || before.size() != n + 1 || hi - lo < least * slices) {
    return equalCuts(lo, hi, slices);
  }
  std::vector<double> density(n);
  double sum = 0;
  double width = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const double w = static_cast<double>(
        std::max<std::int64_t>(1, before[p + 1] - before[p]));
    const double c = std::isfinite(cost[p]) ? std::max(cost[p], 0.0) : 0.0;
    density[p] = c / w;
    sum += c;
    width += w;
  }
  if (!(sum > 0)) return equalCuts(lo, hi, slices);
  const double floor = sum / width / 16;
  for (double& r : density) r = std::max(r, floor);

  // Piece p covers [before[p], before[p + 1]), the first one from far below
  // and the last one to far above.
  auto pieceEnd = [&](std::size_t p) { return p + 1 < n ? before[p + 1] : hi; };
  std::size_t p = 0;
  while (p + 1 < n && pieceEnd(p) <= lo) ++p;
  // The cost of [lo, hi), segment by segment.
  double total = 0;
  for (std::size_t q = p; q < n; ++q) {
    const std::int64_t a = std::max(lo, q == p ? lo : before[q]);
    const std::int64_t b = std::min(hi, pieceEnd(q));
    if (b > a) total += density[q] * static_cast<double>(b - a);
    if (pieceEnd(q) >= hi) break;
  }
  std::vector<std::int64_t> cuts(slices + 1);
  cuts[0] = lo;
  cuts[slices] = hi;
  std::int64_t at = lo;  // start of the segment being walked
  double reached = 0;    // cost of [lo, at)
  for (unsigned j = 1; j < slices; ++j) {
    const double target = total * j / slices;
    for (;;) {
      const std::int64_t end = std::min(hi, pieceEnd(p));
      const double whole = density[p] * static_cast<double>(end - at);
      if (reached + whole >= target || p + 1 >= n || end >= hi) {
        const double into = (target - reached) / density[p];
        const auto step = static_cast<std::int64_t>(
            std::clamp(into, 0.0, static_cast<double>(end - at)));
        cuts[j] = at + step;
        break;
      }
      reached += whole;
      at = end;
      ++p;
    }
  }
  for (unsigned j = 1; j < slices; ++j) {
    cuts[j] = std::max(cuts[j], cuts[j - 1] + least);
  }
  for (unsigned j = slices - 1; j >= 1; --j) {
    cuts[j] = std::min(cuts[j], cuts[j + 1] - least);
  }
  return cuts;
}

}  // namespace tarvex::detail
