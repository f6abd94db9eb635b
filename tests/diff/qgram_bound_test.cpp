// The lower bound on the differing bytes from the inputs' short strings.
#include "diff/qgram_bound.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diff/reference_diff.h"
#include "test_support.h"

namespace tarvex::detail {
namespace {

// Never above the exact count: unrelated pairs of every alphabet, a side
// edited from the other (where few edits move many q-grams), runs of one
// byte (one q-gram counted thousands of times), empty sides.
TEST(QgramLowerBound, NeverExceedsTheEditDistance) {
  std::mt19937 rng(61);
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},
      {"", "abc"},
      {"ab", ""},
      {"abc", "abc"},
      {std::string(3000, 'x'), std::string(2000, 'x')},
      {std::string(3000, 'x'),
       std::string(1500, 'x') + "y" + std::string(1500, 'x')}};
  for (int round = 0; round < 300; ++round) {
    const unsigned alphabet = std::vector<unsigned>{
        1, 2, 4, 26, 256}[static_cast<std::size_t>(round % 5)];
    const std::size_t n = rng() % 1500;
    std::string a = randomBytes(rng, n, alphabet);
    if (round % 2 == 0) {
      pairs.emplace_back(a, randomBytes(rng, rng() % 1500, alphabet));
    } else {
      // A handful of insertions and deletions.
      std::string b = a;
      for (int e = 0; e < 6 && !b.empty(); ++e) {
        const std::size_t at = rng() % b.size();
        if (rng() % 2 == 0) {
          b.erase(at, 1 + rng() % 3);
        } else {
          b.insert(at, randomBytes(rng, 1 + rng() % 3, alphabet));
        }
      }
      pairs.emplace_back(a, b);
    }
  }
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::to_string(a.size()) + " against " +
                 std::to_string(b.size()) + " bytes");
    const std::int64_t exact = reference::editDistance(a, b);
    const std::int64_t bound = qgramLowerBound(a, b);
    const std::int64_t lengths = static_cast<std::int64_t>(a.size()) -
                                 static_cast<std::int64_t>(b.size());
    EXPECT_LE(bound, exact);
    EXPECT_GE(bound, lengths < 0 ? -lengths : lengths);
    // Told what is enough, it may stop after the pairs (a bound of -1 is
    // always passed), but says the same on which side of it the count is.
    const std::int64_t pairsOnly = qgramLowerBound(a, b, -1);
    EXPECT_LE(pairsOnly, bound);
    for (const std::int64_t enough :
         {pairsOnly - 1, pairsOnly, bound - 1, bound}) {
      const std::int64_t told = qgramLowerBound(a, b, enough);
      EXPECT_LE(told, bound) << "enough " << enough;
      EXPECT_EQ(told > enough, bound > enough) << "enough " << enough;
    }
  }
}

// Between unrelated inputs of many byte values most of their pairs and
// triples of bytes differ: the bound is a good part of the exact count,
// which is what lets a diff skip a search that would give up.
TEST(QgramLowerBound, IsNearTheCountForUnrelatedInputs) {
  std::mt19937 rng(62);
  const std::string a = randomBytes(rng, 4000, 256);
  const std::string b = randomBytes(rng, 4000, 256);
  const std::int64_t exact = reference::editDistance(a, b);
  EXPECT_GT(qgramLowerBound(a, b) * 5, exact);
}

}  // namespace
}  // namespace tarvex::detail
