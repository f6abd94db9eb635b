#include "diff/balanced_cuts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tarvex::detail {
namespace {

using Cuts = std::vector<std::int64_t>;

// What the cost the earlier pieces imply puts on [a, b), the first and
// last piece's cost per diagonal reaching past the ends; summed diagonal
// by diagonal, the plain way.
double impliedCost(const Cuts& before, const std::vector<double>& cost,
                   std::int64_t a, std::int64_t b) {
  double sum = 0;
  for (std::int64_t k = a; k < b; ++k) {
    std::size_t p = 0;
    while (p + 1 < cost.size() && k >= before[p + 1]) ++p;
    sum += cost[p] / static_cast<double>(before[p + 1] - before[p]);
  }
  return sum;
}

void expectCover(const Cuts& cuts, std::int64_t lo, std::int64_t hi,
                 unsigned slices, std::int64_t least) {
  ASSERT_EQ(cuts.size(), slices + 1);
  EXPECT_EQ(cuts.front(), lo);
  EXPECT_EQ(cuts.back(), hi);
  for (unsigned j = 0; j < slices; ++j) {
    EXPECT_GE(cuts[j + 1] - cuts[j], std::min(least, (hi - lo) / slices))
        << "piece " << j;
  }
}

TEST(BalancedCuts, EqualWidthsWithoutAUsableCost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Cuts before;
    std::vector<double> cost;
    std::int64_t lo, hi;
    unsigned slices;
    std::int64_t least;
  };
  const Case cases[] = {
      {"no earlier cut", {}, {}, -7, 93, 4, 1},
      {"cuts and costs that do not pair", {0, 10}, {1, 2}, 0, 100, 4, 1},
      {"nothing cost anything", {0, 50, 100}, {0, 0}, 0, 100, 4, 1},
      {"costs that are no numbers", {0, 50, 100}, {nan, -1}, 0, 100, 4, 1},
      {"too narrow for the least width", {0, 5, 100}, {99, 1}, 0, 100, 4, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cuts cuts =
        balancedCuts(c.lo, c.hi, c.slices, c.least, c.before, c.cost);
    ASSERT_EQ(cuts.size(), c.slices + 1);
    for (unsigned j = 0; j <= c.slices; ++j) {
      EXPECT_EQ(cuts[j], c.lo + (c.hi - c.lo) * j / c.slices);
    }
  }
}

TEST(BalancedCuts, PiecesGetEqualSharesOfTheCost) {
  // Diagonals [0, 100) cost 9 in all, [100, 1000) cost 1: halves of the 10
  // meet 5 / 0.09 diagonals in.
  const Cuts before{0, 100, 1000};
  const std::vector<double> cost{9, 1};
  const Cuts two = balancedCuts(0, 1000, 2, 1, before, cost);
  expectCover(two, 0, 1000, 2, 1);
  EXPECT_NEAR(static_cast<double>(two[1]), 55.5, 1.0);
  // The same range moved on: the costs reach past the earlier ends.
  const Cuts moved = balancedCuts(-100, 2000, 3, 1, before, cost);
  expectCover(moved, -100, 2000, 3, 1);
  const double whole = impliedCost(before, cost, -100, 2000);
  for (unsigned j = 0; j < 3; ++j) {
    EXPECT_NEAR(impliedCost(before, cost, moved[j], moved[j + 1]), whole / 3,
                0.2)
        << "piece " << j;
  }
  // A piece measured as free is not taken as free: the slice beside it
  // would get all of it whatever it costs next time.
  const Cuts freeFirst = balancedCuts(0, 1000, 2, 1, before, {0, 1});
  expectCover(freeFirst, 0, 1000, 2, 1);
  EXPECT_GT(freeFirst[1], 100);
  EXPECT_LT(freeFirst[1], 550);
  // The least width wins over the share.
  const Cuts wide = balancedCuts(0, 1000, 2, 300, before, cost);
  expectCover(wide, 0, 1000, 2, 300);
  EXPECT_EQ(wide[1], 300);
}

TEST(BalancedCuts, RandomCostsAlwaysCoverTheRange) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 2000; ++trial) {
    const auto pieces = std::uniform_int_distribution<int>(1, 20)(rng);
    Cuts before{std::uniform_int_distribution<std::int64_t>(-500, 500)(rng)};
    std::vector<double> cost;
    for (int p = 0; p < pieces; ++p) {
      before.push_back(before.back() +
                       std::uniform_int_distribution<std::int64_t>(1, 80)(rng));
      cost.push_back(std::uniform_real_distribution<double>(0, 1)(rng) *
                     (rng() % 4 == 0 ? 1000 : 1));
    }
    const std::int64_t lo =
        before.front() +
        std::uniform_int_distribution<std::int64_t>(-200, 200)(rng);
    const std::int64_t hi =
        lo + std::uniform_int_distribution<std::int64_t>(0, 2000)(rng);
    const auto slices = std::uniform_int_distribution<unsigned>(1, 64)(rng);
    const auto least = std::uniform_int_distribution<std::int64_t>(0, 63)(rng);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    expectCover(balancedCuts(lo, hi, slices, least, before, cost), lo, hi,
                slices, least);
  }
}

}  // namespace
}  // namespace tarvex::detail
