// The bit-parallel edit distance against the textbook dynamic programme.
#include "diff/edit_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "diff/lcs_kernels.h"
#include "diff/phase_pool.h"
#include "diff/reference_diff.h"
#include "test_support.h"

namespace tarvex::detail {
namespace {

// Each test runs on every kernel this CPU has.
class EditDistance : public EveryLcsKernel {
 protected:
  std::int64_t distance(const std::string& a, const std::string& b,
                        PhasePool* pool = nullptr) const {
    return editDistance(a, b, pool, steps());
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, EditDistance, testing::ValuesIn(kAllKernels),
                         lcsKernelName);

TEST_P(EditDistance, SmallCases) {
  struct Case {
    std::string a, b;
    std::int64_t distance;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"", "xyz", 3},
      {"abc", "", 3},
      {"abc", "abc", 0},
      {"ab", "ba", 2},
      {"abcabba", "cbabac", 5},
      {"abcd", "dcba", 6},
      {"12345", "1x3y5", 4},
      {std::string("\0\xff\0", 3), std::string("\xff\0", 2), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
}

// Lengths on both sides of word boundaries, so carries cross words and the
// unused bits of the last word are masked; alphabets from two letters (long
// carry chains) to every byte value.
TEST_P(EditDistance, AgreesWithTheTableOnRandomPairs) {
  std::mt19937 rng(17);
  for (int round = 0; round < 600; ++round) {
    const unsigned alphabet = std::vector<unsigned>{
        2, 4, 26, 256}[static_cast<std::size_t>(round % 4)];
    auto make = [&](std::size_t n) { return randomBytes(rng, n, alphabet); };
    std::string a = make(rng() % 300);
    std::string b = round % 3 == 0 ? a : make(rng() % 300);
    for (int e = 0; e < 5 && !b.empty(); ++e) {
      b[rng() % b.size()] = static_cast<char>(rng() % alphabet);
    }
    ASSERT_EQ(distance(a, b), reference::editDistance(a, b))
        << "round " << round << ", lengths " << a.size() << " and " << b.size();
  }
}

// Threads share the words in bands that hand each other the carries of
// the addition chunk by chunk of b. The lengths give from two bands to
// five (24 words a band at least, 64 bytes of a to a word) over several
// chunks of b, ragged at both ends, and two letters make carries run
// across the bands' edges. One round on two threads has bands wider than
// a tile (kTileWords), whose tiles hand each other the carries too.
TEST_P(EditDistance, ThreadsSharingTheWordsAgree) {
  std::mt19937 rng(29);
  for (const unsigned threads : {2u, 3u, 5u}) {
    PhasePool pool(threads);
    for (int round = 0; round < 8; ++round) {
      const unsigned alphabet = round % 2 == 0 ? 2 : 26;
      auto make = [&](std::size_t n) {
        return randomBytes(rng, n, alphabet, 'a');
      };
      const bool wide = threads == 2 && round == 2;
      const std::string a = make((wide ? 17000 : 4200) + rng() % 7000);
      std::string b = make(1000 + rng() % 9000);
      if (round % 4 == 1) {
        b = a;
        for (int e = 0; e < 40; ++e) {
          b[rng() % b.size()] = static_cast<char>('a' + rng() % alphabet);
        }
      }
      SCOPED_TRACE(std::to_string(threads) + " threads, lengths " +
                   std::to_string(a.size()) + " and " +
                   std::to_string(b.size()));
      const std::int64_t alone = distance(a, b);
      ASSERT_EQ(distance(a, b, &pool), alone);
      if (round < 2) {
        ASSERT_EQ(alone, reference::editDistance(a, b));
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::detail
