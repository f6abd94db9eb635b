// A kernel's own steps for the LCS columns against the plain step, column
// by column and word by word, on tiles of every shape: words that end a
// kernel's vectors ragged, carries in and out or none, b read either way,
// walks on both sides of the edge of a visit or in stripes far from it,
// runs of a few columns and of a few hundred, and diagonals sought that
// leave words out.
#include "diff/lcs_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "diff/lcs_kernels.h"

namespace tarvex::detail {
namespace {

// The portable kernel's are the plain loops, so it has none to check; the
// AVX2 kernel must have its own.
class LcsKernel : public EveryLcsKernel {
 protected:
  void SetUp() override {
    EveryLcsKernel::SetUp();
    if (IsSkipped()) return;
    if (GetParam() == KernelId::Portable) {
      GTEST_SKIP() << "the portable kernel's steps are the plain loops";
    }
    ASSERT_NE(EveryLcsKernel::steps(), nullptr)
        << kernelName(GetParam()) << " has no steps of its own for the columns";
  }
  const LcsSteps& steps() const { return *EveryLcsKernel::steps(); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, LcsKernel, testing::ValuesIn(kAllKernels),
                         lcsKernelName);

// The step as the textbook gives it: V' = (V + (V & M)) | (V & ~M), the
// carry out read off the two additions.
std::uint64_t textbookStep(std::uint64_t v, std::uint64_t m,
                           std::uint64_t& carry) {
  const std::uint64_t sum = v + (v & m);
  const std::uint64_t total = sum + carry;
  carry = static_cast<std::uint64_t>(sum < v) | (total < sum);
  return total | (v & ~m);
}

using Visit = std::tuple<std::size_t, std::int64_t, std::uint64_t,
                         std::int64_t>;  // w, j, bits, walk

struct Tile {
  std::vector<std::uint64_t> match;
  std::size_t stride = 0;
  std::string b;
  bool backwards = false;
  std::vector<std::uint64_t> v;
  std::vector<std::int64_t> walk;
  std::size_t w0 = 0, w1 = 0;
  std::int64_t j0 = 0, j1 = 0;
  std::vector<std::uint8_t> carryIn;  // empty: none
  bool carryOut = false;
  std::int64_t kLo = 0, kHi = 0;  // the visitor's diagonals

  ColumnBytes bytes() const {
    return {match.data(), stride, b.data(), static_cast<std::int64_t>(b.size()),
            backwards};
  }
  const std::uint64_t* row(std::int64_t j) const {
    const auto c = static_cast<unsigned char>(b[static_cast<std::size_t>(
        backwards ? static_cast<std::int64_t>(b.size()) - j : j - 1)]);
    return match.data() + c * stride;
  }
};

// A tile of random rows over a few hundred bits, its words and columns
// somewhere inside them; walks mostly within a few of the edge of a visit
// (63 from zero), the rest anywhere.
Tile randomTile(std::mt19937_64& rng) {
  Tile t;
  // Some tiles are wide and have the walks of every other eight words far
  // from zero: many runs of words to follow, as in text.
  const bool striped = rng() % 6 == 0;
  const std::size_t words = 1 + rng() % (striped ? 480 : 40);
  t.stride = words + rng() % 3;
  t.match.resize(256 * t.stride);
  // Sparse rows, dense rows and rows of all ones make short and long
  // carries.
  for (std::uint64_t& m : t.match) {
    switch (rng() % 4) {
      case 0:
        m = rng() & rng() & rng();
        break;
      case 1:
        m = ~std::uint64_t{0};
        break;
      default:
        m = rng();
    }
  }
  // Some tiles span a few hundred columns: kernels may take the columns
  // in blocks and move some walks once a block.
  t.b.resize(1 + rng() % (rng() % 3 == 0 ? 300 : 60));
  const unsigned alphabet = rng() % 2 == 0 ? 3 : 256;
  for (char& c : t.b) c = static_cast<char>(rng() % alphabet);
  t.backwards = rng() % 2 == 0;
  t.w0 = rng() % words;
  t.w1 = t.w0 + 1 + rng() % (words - t.w0);
  t.j0 = 1 + static_cast<std::int64_t>(rng() % t.b.size());
  t.j1 = t.j0 + static_cast<std::int64_t>(
                    rng() % (t.b.size() + 1 - static_cast<std::size_t>(t.j0)));
  t.v.resize(words);
  t.walk.resize(words);
  for (std::size_t w = 0; w < words; ++w) {
    t.v[w] = rng() % 3 == 0 ? ~std::uint64_t{0} : rng() | rng();
    const std::int64_t edge = rng() % 2 == 0 ? 63 : -63;
    if (striped && w / 8 % 2 == 1) {
      t.walk[w] =
          (edge > 0 ? 1 : -1) * (400 + static_cast<std::int64_t>(rng() % 600));
      continue;
    }
    t.walk[w] = rng() % 4 == 0
                    ? static_cast<std::int64_t>(rng() % 2001) - 1000
                    : edge + static_cast<std::int64_t>(rng() % 9) - 4;
  }
  if (rng() % 2 == 0) {
    t.carryIn.resize(static_cast<std::size_t>(t.j1 - t.j0));
    for (std::uint8_t& c : t.carryIn) c = static_cast<std::uint8_t>(rng() % 2);
  }
  t.carryOut = rng() % 2 == 0;
  // Diagonals that leave words out, above and below, or take them all.
  const auto bits = static_cast<std::int64_t>(64 * words);
  if (rng() % 3 == 0) {
    t.kLo = -bits - 100;
    t.kHi = bits + 100;
  } else {
    t.kLo = static_cast<std::int64_t>(
                rng() % static_cast<std::uint64_t>(2 * bits + 128)) -
            bits - 64;
    t.kHi = t.kLo + static_cast<std::int64_t>(rng() % 300);
  }
  return t;
}

// What the steps must leave: the words, walks, carries out and visits of
// the plain loop.
struct Swept {
  std::vector<std::uint64_t> v;
  std::vector<std::int64_t> walk;
  std::vector<std::uint8_t> carryOut;
  std::vector<Visit> visits;
};

Swept plainly(const Tile& t) {
  Swept s{t.v,
          t.walk,
          std::vector<std::uint8_t>(static_cast<std::size_t>(t.j1 - t.j0)),
          {}};
  for (std::int64_t j = t.j0; j < t.j1; ++j) {
    const std::size_t at = static_cast<std::size_t>(j - t.j0);
    std::uint64_t carry = t.carryIn.empty() ? 0 : t.carryIn[at];
    for (std::size_t w = t.w0; w < t.w1; ++w) {
      s.walk[w] += carry != 0 ? -1 : 1;
      s.v[w] = textbookStep(s.v[w], t.row(j)[w], carry);
      const std::int64_t first = 64 * static_cast<std::int64_t>(w);
      if (s.walk[w] > -64 && s.walk[w] < 64 && first - j <= t.kHi &&
          first + 63 - j >= t.kLo) {
        s.visits.emplace_back(w, j, s.v[w], s.walk[w]);
      }
    }
    s.carryOut[at] = static_cast<std::uint8_t>(carry);
  }
  return s;
}

void collect(void* context, std::uint64_t bits, std::int64_t walk,
             std::size_t w, std::int64_t j) {
  static_cast<std::vector<Visit>*>(context)->emplace_back(w, j, bits, walk);
}

TEST_P(LcsKernel, WalksAreThePlainLoops) {
  std::mt19937_64 rng(71);
  for (int round = 0; round < 3000; ++round) {
    const Tile t = randomTile(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", words " +
                 std::to_string(t.w0) + " to " + std::to_string(t.w1) +
                 ", columns " + std::to_string(t.j0) + " to " +
                 std::to_string(t.j1));
    const Swept want = plainly(t);
    Swept got{
        t.v,
        t.walk,
        std::vector<std::uint8_t>(static_cast<std::size_t>(t.j1 - t.j0), 7),
        {}};
    const WordVisitor visitor{&collect, &got.visits, t.kLo, t.kHi};
    steps().walks(t.bytes(), got.v.data(), got.walk.data(), t.w0, t.w1, t.j0,
                  t.j1, t.carryIn.empty() ? nullptr : t.carryIn.data(),
                  t.carryOut ? got.carryOut.data() : nullptr, visitor);
    ASSERT_EQ(got.v, want.v);
    ASSERT_EQ(got.walk, want.walk);
    if (t.carryOut) {
      ASSERT_EQ(got.carryOut, want.carryOut);
    }
    std::vector<Visit> visits = got.visits;
    std::vector<Visit> expected = want.visits;
    std::sort(visits.begin(), visits.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(visits, expected);
  }
}

TEST_P(LcsKernel, DistanceIsThePlainLoop) {
  std::mt19937_64 rng(73);
  for (int round = 0; round < 3000; ++round) {
    const Tile t = randomTile(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    const Swept want = plainly(t);
    std::vector<std::uint64_t> v = t.v;
    std::vector<std::uint8_t> carryOut(static_cast<std::size_t>(t.j1 - t.j0),
                                       7);
    steps().distance(t.bytes(), v.data(), t.w0, t.w1, t.j0, t.j1,
                     t.carryIn.empty() ? nullptr : t.carryIn.data(),
                     t.carryOut ? carryOut.data() : nullptr);
    ASSERT_EQ(v, want.v);
    if (t.carryOut) {
      ASSERT_EQ(carryOut, want.carryOut);
    }
  }
}

}  // namespace
}  // namespace tarvex::detail
