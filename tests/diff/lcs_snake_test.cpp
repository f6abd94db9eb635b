// The middle snake from LCS columns against the literal search.
#include "diff/lcs_snake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diff/lcs_columns.h"
#include "diff/lcs_kernels.h"
#include "diff/phase_pool.h"
#include "diff/reference_diff.h"
#include "diff/small_snake.h"
#include "test_support.h"

namespace tarvex::detail {
namespace {

// Each test runs on every kernel this CPU has.
class LcsMiddleSnake : public EveryLcsKernel {};

INSTANTIATE_TEST_SUITE_P(Kernels, LcsMiddleSnake,
                         testing::ValuesIn(kAllKernels), lcsKernelName);

reference::SnakePoint referencePoint(const std::string& a,
                                     const std::string& b) {
  reference::MarkedSequence ra(a);
  reference::MarkedSequence rb(b);
  reference::FrontierArray f = reference::makeFrontier(ra, rb);
  reference::FrontierArray r = reference::makeFrontier(ra, rb);
  return reference::findMiddleSnake(ra, 0, static_cast<std::int32_t>(a.size()),
                                    rb, 0, static_cast<std::int32_t>(b.size()),
                                    f, r);
}

// Makes a's and b's first bytes differ and their last bytes differ, as the
// search needs, by changing b's to the next letter of the alphabet (of two
// letters or more); false where no such pair is left (b of one byte that
// would have to differ from both of a's ends and cannot).
bool makeEndsDiffer(const std::string& a, std::string& b, unsigned alphabet) {
  auto other = [&](char c) {
    return static_cast<char>((static_cast<unsigned char>(c) + 1u) % alphabet);
  };
  if (a.front() == b.front()) b.front() = other(b.front());
  if (a.back() == b.back()) {
    b.back() = other(b.back());
    if (b.size() == 1 && a.front() == b.front()) return false;
  }
  return true;
}

// Makes the search's precondition (first bytes differing, last bytes
// differing), then checks the point of lcsMiddleSnake on up to `threads` of
// `pool` (none without a pool) against the literal search, and that a
// count of differing bytes two too high finds none.
void checkAgainstTheSearch(std::string a, std::string b, PhasePool* pool,
                           unsigned threads, const LcsSteps* steps) {
  a.front() = 'x';
  b.front() = 'y';
  a.back() = 'x';
  b.back() = 'y';
  SCOPED_TRACE(std::to_string(threads) + " threads, lengths " +
               std::to_string(a.size()) + " and " + std::to_string(b.size()));
  const std::int64_t total = reference::editDistance(a, b);
  const reference::SnakePoint want = referencePoint(a, b);
  const std::optional<LcsPoint> got =
      lcsMiddleSnake(a, b, total, pool, threads, steps);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->x, want.x);
  EXPECT_EQ(got->y, want.y);
  EXPECT_FALSE(
      lcsMiddleSnake(a, b, total + 2, pool, threads, steps).has_value());
}

// Ranges under one word and over several, lengths close and far apart,
// alphabets from two letters (many equal costs to choose among, long
// carries) to every byte value; one side edited from the other or both
// unrelated. The search's precondition is made by fixing the end bytes.
TEST_P(LcsMiddleSnake, IsTheSearchsPointOnRandomPairs) {
  std::mt19937 rng(41);
  int checked = 0;
  for (int round = 0; round < 4000; ++round) {
    const unsigned alphabet = std::vector<unsigned>{
        2, 3, 4, 26, 256}[static_cast<std::size_t>(round % 5)];
    auto make = [&](std::size_t n) { return randomBytes(rng, n, alphabet); };
    const std::size_t most = round % 97 == 0  ? 3000
                             : round % 7 == 0 ? 400
                                              : 140;
    std::string a = make(1 + rng() % most);
    std::string b;
    if (round % 2 == 0) {
      b = make(1 + rng() % most);
    } else {
      b = a;
      const int edits = 1 + static_cast<int>(rng() % 12);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = rng() % (b.size() + 1);
        switch (rng() % 3) {
          case 0:
            b.insert(at, 1 + rng() % 5, static_cast<char>(rng() % alphabet));
            break;
          case 1:
            if (at < b.size()) b.erase(at, 1 + rng() % 5);
            break;
          default:
            if (at < b.size()) b[at] = static_cast<char>(rng() % alphabet);
        }
      }
      if (b.empty()) b = make(1);
    }
    if (!makeEndsDiffer(a, b, alphabet)) continue;
    SCOPED_TRACE("round " + std::to_string(round) + ", lengths " +
                 std::to_string(a.size()) + " and " + std::to_string(b.size()));
    const std::int64_t total = reference::editDistance(a, b);
    const reference::SnakePoint want = referencePoint(a, b);
    const std::optional<LcsPoint> got =
        lcsMiddleSnake(a, b, total, nullptr, 1, steps());
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->x, want.x);
    ASSERT_EQ(got->y, want.y);
    ++checked;
  }
  EXPECT_GT(checked, 3500);
}

// The worked examples, and a number of differing bytes that is wrong.
TEST_P(LcsMiddleSnake, WorkedExamplesAndWrongCounts) {
  struct Case {
    std::string a, b;
    std::int64_t x, y;
  };
  const std::vector<Case> cases = {
      {"ab", "ba", 1, 2},   {"a", "bc", 0, 2},      {"ab", "cd", 0, 2},
      {"abc", "cab", 2, 3}, {"abcd", "dcba", 1, 4}, {"abcabba", "cbabac", 5, 4},
  };
  for (const Case& c : cases) {
    const std::int64_t total = reference::editDistance(c.a, c.b);
    const std::optional<LcsPoint> got =
        lcsMiddleSnake(c.a, c.b, total, nullptr, 1, steps());
    ASSERT_TRUE(got.has_value()) << c.a << " / " << c.b;
    EXPECT_EQ(got->x, c.x) << c.a << " / " << c.b;
    EXPECT_EQ(got->y, c.y) << c.a << " / " << c.b;
    for (const std::int64_t wrong :
         {total - 2, total - 1, total + 1, total + 2}) {
      EXPECT_FALSE(lcsMiddleSnake(c.a, c.b, wrong, nullptr, 1, steps()))
          << c.a << " / " << c.b << " with " << wrong;
    }
  }
}

// Threads share the words in bands that hand each other the carries of the
// addition, and each band keeps the points of its own words. The lengths
// give up to four bands a pass (two a worker, 24 words a band at least)
// over several chunks of columns, ragged at both ends, either input the
// longer; two letters make carries run across the bands' edges.
TEST_P(LcsMiddleSnake, ThreadsSharingTheWordsAgree) {
  std::mt19937 rng(53);
  for (const unsigned threads : {2u, 3u, 5u}) {
    PhasePool pool(threads);
    for (int round = 0; round < 6; ++round) {
      const unsigned alphabet = round % 2 == 0 ? 2 : 26;
      auto make = [&](std::size_t n) {
        return randomBytes(rng, n, alphabet, 'a');
      };
      std::string a = make(4200 + rng() % 7000);
      std::string b = make(1500 + rng() % 9000);
      if (round % 3 == 1) {
        b = a;
        for (int e = 0; e < 300; ++e) {
          b[rng() % b.size()] = static_cast<char>('a' + rng() % alphabet);
        }
      }
      if (round % 3 == 2) std::swap(a, b);
      ASSERT_NO_FATAL_FAILURE(
          checkAgainstTheSearch(a, b, &pool, threads, steps()));
    }
  }
}

// A pass ends once every point of a column costs more than its target,
// tested at the end of each chunk of 1,024 columns, and no sooner than the
// column it keeps to check D. One side three to six times as long as the
// other, made from it by insertions spread over it, ends both passes a
// little past the middle; bytes the other side never holds put before it
// (or after it) end the forward (or backward) pass about half way through
// them, often chunks before its kept column. Between unrelated sides the
// highest words leave the target behind long before the lowest. Without a
// pool, and with
// threads sharing the words, where the bands below must stop the highest
// from ending its pass.
TEST_P(LcsMiddleSnake, PassesThatEndEarlyAgree) {
  std::mt19937 rng(59);
  for (const unsigned threads : {1u, 3u}) {
    PhasePool pool(threads);
    for (int round = 0; round < (threads > 1 ? 20 : 40); ++round) {
      const unsigned alphabet = std::vector<unsigned>{
          2, 4, 26, 100}[static_cast<std::size_t>(round % 4)];
      auto letter = [&] { return static_cast<char>(rng() % alphabet); };
      // With threads, two bands of at least 24 words a pass.
      std::string a((threads > 1 ? 3100 : 1200) + rng() % 1800, '\0');
      for (char& c : a) c = letter();
      std::string b;
      const int shape = round / 4 % 5;
      if (shape == 4) {
        // Its first quarter after more bytes than a has that it never
        // holds: the middle snake lies a quarter of a's length past the
        // kept column, on the lowest word, while the highest words are
        // long past the target.
        b.assign(a.size() + rng() % 2000, '\0');
        for (char& c : b) c = static_cast<char>(128 + rng() % 128);
        b += a.substr(0, a.size() / 4);
      } else if (shape == 3) {
        b.resize(a.size() + rng() % 400);
        for (char& c : b) c = letter();
      } else if (shape == 0) {
        const std::size_t stretch = 3 + rng() % 4;
        for (const char c : a) {
          b += c;
          for (std::size_t k = 1; k < stretch; ++k) {
            if (rng() % 4 != 0) b += letter();
          }
        }
      } else {
        std::string other(2000 + rng() % 3000, '\0');
        for (char& c : other) c = static_cast<char>(128 + rng() % 128);
        b = a;
        for (int e = 0; e < 20; ++e) b[rng() % b.size()] = letter();
        b = shape == 1 ? other + b : b + other;
      }
      if (round % 2 == 1) std::swap(a, b);
      ASSERT_NO_FATAL_FAILURE(checkAgainstTheSearch(
          a, b, threads > 1 ? &pool : nullptr, threads, steps()));
    }
  }
}

// The passes run one after the other, and the second ends once the
// diagonals decide the answer. Here every shortest path takes one common
// stretch, entered at exactly half the differing bytes, so the answer is
// the stretch's far end. Run second, the forward pass decides the
// stretch's diagonal at its near end and the diagonals above it one
// column before its far end, which is the first column of a chunk of
// 1,024: a pass that ended there would return the point before the
// answer. Either side the longer, without a pool and on threads.
TEST_P(LcsMiddleSnake, AnswerAtTheEndOfALongSnakeIsFinal) {
  std::mt19937 rng(61);
  auto bytes = [&](std::size_t n, unsigned first, unsigned count) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(first + rng() % count);
    return s;
  };
  // Letters from 'a' to 'v' for the stretch, and two halves of the high
  // bytes, which nothing else holds, for the rest: D = 2,200 + 2,200, and
  // the stretch ends 4,097 bytes into the longer side.
  const std::string stretch = bytes(2597, 'a', 22);
  const std::string a = bytes(1500, 128, 64) + stretch + bytes(2100, 128, 64);
  const std::string b = bytes(700, 192, 64) + stretch + bytes(100, 192, 64);
  PhasePool pool(3);
  for (PhasePool* p : {static_cast<PhasePool*>(nullptr), &pool}) {
    ASSERT_NO_FATAL_FAILURE(checkAgainstTheSearch(a, b, p, 3, steps()));
    ASSERT_NO_FATAL_FAILURE(checkAgainstTheSearch(b, a, p, 3, steps()));
  }
}

// Columns j = 0, every, 2 every, ... (up to `count` of them) of the LCS of
// `bits` against the first j bytes of `cols`, the bits past |bits| set: V'
// = (V + (V & M)) | (V & ~M), the addition carried from word to word.
std::vector<std::vector<std::uint64_t>> plainColumns(const std::string& bits,
                                                     const std::string& cols,
                                                     std::int64_t every,
                                                     std::size_t count) {
  const std::size_t words = (bits.size() + 63) / 64;
  std::vector<std::vector<std::uint64_t>> match(
      256, std::vector<std::uint64_t>(words, 0));
  for (std::size_t i = 0; i < bits.size(); ++i) {
    match[static_cast<unsigned char>(bits[i])][i / 64] |= std::uint64_t{1}
                                                          << (i % 64);
  }
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  std::vector<std::vector<std::uint64_t>> out{v};
  for (std::size_t j = 0; j < cols.size() && out.size() < count; ++j) {
    const std::vector<std::uint64_t>& m =
        match[static_cast<unsigned char>(cols[j])];
    bool carry = false;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t x = v[w] & m[w];
      const std::uint64_t sum = v[w] + x;
      const std::uint64_t total = sum + (carry ? 1 : 0);
      carry = sum < x || total < sum;
      v[w] = total | (v[w] & ~m[w]);
    }
    if (static_cast<std::int64_t>(j + 1) % every == 0) out.push_back(v);
  }
  return out;
}

std::string reversed(const std::string& s) { return {s.rbegin(), s.rend()}; }

// Whether `saved` holds the plain columns of `bits` against `cols`, the
// first `words` words of each.
void expectPlainColumns(const SavedColumns& saved, const std::string& bits,
                        const std::string& cols) {
  ASSERT_GT(saved.count, 1u);
  const std::size_t words = (bits.size() + 63) / 64;
  ASSERT_GE(saved.stride, words);
  const auto want = plainColumns(bits, cols, saved.every, saved.count);
  ASSERT_EQ(want.size(), saved.count);
  for (std::size_t s = 0; s < saved.count; ++s) {
    const std::vector<std::uint64_t> got(saved.column(s),
                                         saved.column(s) + words);
    ASSERT_EQ(got, want[s])
        << "column " << static_cast<std::int64_t>(s) * saved.every;
  }
}

// The edit distance on threads saves its columns at the ends of its
// chunks, and a middle snake those of its passes in bands (the backward
// one's over both inputs read from their ends); each is the plain
// column. Lengths close and far apart, either the longer, from two letters
// (long carries across the bands' edges) to every byte value; on three
// threads the snake's passes go in turn in bands, on two side by side.
// Where the lengths differ by much of D, whose parts go side by side in
// bands and take no saved columns, the passes save none.
TEST_P(LcsMiddleSnake, SavedColumnsAreThePlainColumns) {
  std::mt19937 rng(71);
  PhasePool pool(3);
  for (std::size_t round = 0; round < 6; ++round) {
    const unsigned alphabet =
        std::vector<unsigned>{2, 26, 256}[static_cast<std::size_t>(round % 3)];
    std::string a = randomBytes(rng, 3100 + rng() % 2500, alphabet);
    const bool apart = round >= 4;
    std::string b = randomBytes(
        rng, apart ? 3 * a.size() : a.size() + rng() % 300, alphabet);
    if (round % 2 == 1) std::swap(a, b);
    a.front() = 'x';
    b.front() = 'y';
    a.back() = 'x';
    b.back() = 'y';
    SCOPED_TRACE("round " + std::to_string(round) + ", lengths " +
                 std::to_string(a.size()) + " and " + std::to_string(b.size()));
    SavedColumns kept;
    const std::int64_t total = editDistance(a, b, &pool, steps(), &kept);
    ASSERT_NO_FATAL_FAILURE(expectPlainColumns(kept, a, b));
    for (const unsigned threads : {2u, 3u}) {
      SnakeColumns saved;
      ASSERT_TRUE(lcsMiddleSnake(a, b, total, &pool, threads, steps(), &saved));
      const bool overA = a.size() <= b.size();
      EXPECT_EQ(saved.overA, overA);
      if (apart) {
        EXPECT_EQ(saved.fromStart.count, 0u);
        EXPECT_EQ(saved.fromEnd.count, 0u);
        continue;
      }
      const std::string& bits = overA ? a : b;
      const std::string& cols = overA ? b : a;
      ASSERT_NO_FATAL_FAILURE(expectPlainColumns(saved.fromStart, bits, cols));
      ASSERT_NO_FATAL_FAILURE(
          expectPlainColumns(saved.fromEnd, reversed(bits), reversed(cols)));
    }
  }
}

// Passes from saved columns run in stretches, each from a saved column, on
// threads side by side, the other pass after them: for the range the
// columns were saved for (by the edit distance, with its table), and for
// a part of it from the same start or to the same end (by the middle
// snake of the whole, whose bits may then go over the part's longer side).
// Either the forward or the backward pass is then the second, which ends
// once the answer is settled on the least diagonal or, with the bits over
// b, on the greatest. Lengths close against the differences, as between
// unrelated or edited inputs; in one round wider than a tile (kTileWords),
// so that a stretch goes down its words in tiles that hand each other the
// carries. The other pass starts while the stretches run, and its verdict
// waits for them: on a pool of one thread it runs to its end before the
// first stretch, and must still agree.
TEST_P(LcsMiddleSnake, PassesFromSavedColumnsAgree) {
  std::mt19937 rng(73);
  PhasePool pool(4);
  PhasePool alone(1);
  for (int round = 0; round < 12; ++round) {
    const unsigned alphabet = std::vector<unsigned>{
        2, 4, 26, 256}[static_cast<std::size_t>(round % 4)];
    // Some rounds put the column each pass keeps to check D on the last
    // column of a stretch: 4,095 columns keep column 2,048, and the parts'
    // 2,047 and 2,048 keep column 1,024.
    const int shape = round % 4;
    const bool onEdges = shape == 2;
    const bool wide = round == 4;
    const std::size_t length = onEdges ? 4095
                               : wide  ? 64 * kTileWords + 500
                                       : 3500 + rng() % 1500;
    std::string a = randomBytes(rng, length, alphabet);
    std::string b = randomBytes(
        rng, onEdges ? a.size() : a.size() - 200 + rng() % 400, alphabet);
    if (shape == 1) {
      b = a;
      for (int e = 0; e < 1000; ++e) {
        b[rng() % b.size()] = static_cast<char>(rng() % alphabet);
      }
    } else if (shape == 3) {
      // Unrelated heads before a common tail twice as long: both passes
      // leave their targets behind before the columns they keep.
      const std::string tail = randomBytes(rng, 2 * a.size() / 3, alphabet);
      a = a.substr(0, a.size() / 3) + tail;
      b = b.substr(0, b.size() / 3) + tail;
    }
    // A cut, with the ends of the whole and of both parts differing.
    const std::size_t x = onEdges ? 2047 : a.size() * (3 + rng() % 3) / 8;
    const std::size_t y = onEdges ? 2047 : x + rng() % 400 - 200;
    for (const std::size_t i : {std::size_t{0}, x - 1, x, a.size() - 1}) {
      a[i] = 'x';
    }
    for (const std::size_t j : {std::size_t{0}, y - 1, y, b.size() - 1}) {
      b[j] = 'y';
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", lengths " +
                 std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                 ", cut at " + std::to_string(x) + ", " + std::to_string(y));
    // The ranges, each with its count and the search's point.
    struct Range {
      std::string a, b;
      std::int64_t total;
      reference::SnakePoint want;
    };
    auto range = [&](std::string ra, std::string rb) {
      if (wide) {
        // The columns on one thread, which the tests above hold to the
        // search: the plain search over 8 KiB takes minutes under the
        // sanitizers.
        const std::int64_t total = editDistance(ra, rb, nullptr, steps());
        const std::optional<LcsPoint> p =
            lcsMiddleSnake(ra, rb, total, nullptr, 1, steps());
        EXPECT_TRUE(p.has_value());
        const reference::SnakePoint want{
            p ? static_cast<std::int32_t>(p->x) : -1,
            p ? static_cast<std::int32_t>(p->y) : -1};
        return Range{std::move(ra), std::move(rb), total, want};
      }
      const std::int64_t total = reference::editDistance(ra, rb);
      const reference::SnakePoint want = referencePoint(ra, rb);
      return Range{std::move(ra), std::move(rb), total, want};
    };
    const Range whole = range(a, b);
    const Range before = range(a.substr(0, x), b.substr(0, y));
    const Range after = range(a.substr(x), b.substr(y));
    // The point for r from `columns`; what the passes in bands saved is
    // left in `columns`.
    auto check = [&](const Range& r, SnakeColumns& columns, const char* what) {
      SCOPED_TRACE(what);
      // On a pool of one thread first, from a copy: a call leaves the
      // columns its passes saved in place of those it was given.
      SnakeColumns given = columns;
      const std::optional<LcsPoint> lone =
          lcsMiddleSnake(r.a, r.b, r.total, &alone, 4, steps(), &given);
      ASSERT_TRUE(lone.has_value());
      EXPECT_EQ(lone->x, r.want.x);
      EXPECT_EQ(lone->y, r.want.y);
      const std::optional<LcsPoint> got =
          lcsMiddleSnake(r.a, r.b, r.total, &pool, 4, steps(), &columns);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->x, r.want.x);
      EXPECT_EQ(got->y, r.want.y);
    };
    for (const bool overA : {true, false}) {
      SCOPED_TRACE(overA ? "bits over a" : "bits over b");
      const std::string& bits = overA ? a : b;
      const std::string& cols = overA ? b : a;
      SnakeColumns fromStart{overA, {}, {}};
      SnakeColumns fromEnd{overA, {}, {}};
      editDistance(bits, cols, &pool, steps(), &fromStart.fromStart);
      editDistance(reversed(bits), reversed(cols), &pool, steps(),
                   &fromEnd.fromEnd);
      fromEnd.fromEnd.match = nullptr;  // the table of the reversed inputs
      ASSERT_NO_FATAL_FAILURE(check(whole, fromStart, "whole, from the start"));
      ASSERT_NO_FATAL_FAILURE(check(whole, fromEnd, "whole, from the end"));
      // The parts, from what the whole's passes in bands saved.
      SnakeColumns first{overA, fromEnd.fromStart, {}};
      SnakeColumns last{overA, {}, fromStart.fromEnd};
      ASSERT_NO_FATAL_FAILURE(check(before, first, "the part before the cut"));
      ASSERT_NO_FATAL_FAILURE(check(after, last, "the part after the cut"));
    }
  }
}

// The costs of every point of a small range give the search's point too:
// random pairs up to the largest range taken, one side edited from the
// other or both unrelated, from two letters to every byte value, and
// counts of differing bytes one or two off refused.
TEST(SmallMiddleSnake, IsTheSearchsPoint) {
  std::mt19937 rng(67);
  int checked = 0;
  for (int round = 0; round < 6000; ++round) {
    const unsigned alphabet = std::vector<unsigned>{
        2, 3, 26, 256}[static_cast<std::size_t>(round % 4)];
    auto make = [&](std::size_t n) { return randomBytes(rng, n, alphabet); };
    std::string a = make(1 + rng() % 40);
    std::string b;
    if (round % 3 == 0) {
      b = a;
      for (int e = 0; e < 3; ++e) {
        b.insert(rng() % (b.size() + 1), 1,
                 static_cast<char>(rng() % alphabet));
        b[rng() % b.size()] = static_cast<char>(rng() % alphabet);
      }
    } else {
      b = make(1 + rng() % 40);
    }
    auto fits = [](const std::string& x, const std::string& y) {
      return static_cast<std::int64_t>((x.size() + 1) * (y.size() + 1)) <=
             kSmallSnakePoints;
    };
    while (!fits(a, b)) b.pop_back();
    if (!makeEndsDiffer(a, b, alphabet)) continue;
    SCOPED_TRACE("round " + std::to_string(round) + ", lengths " +
                 std::to_string(a.size()) + " and " + std::to_string(b.size()));
    const std::int64_t total = reference::editDistance(a, b);
    const reference::SnakePoint want = referencePoint(a, b);
    const std::optional<LcsPoint> got = smallMiddleSnake(a, b, total);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->x, want.x);
    ASSERT_EQ(got->y, want.y);
    for (const std::int64_t wrong : {total - 2, total - 1, total + 1}) {
      ASSERT_FALSE(smallMiddleSnake(a, b, wrong).has_value()) << wrong;
    }
    ++checked;
  }
  EXPECT_GT(checked, 5500);
  // Past the largest range it takes, it takes none.
  const std::string a(31, 'a');
  const std::string b(31, 'b');
  EXPECT_TRUE(smallMiddleSnake(a, b, 62).has_value());
  EXPECT_FALSE(smallMiddleSnake(a + "a", b, 63).has_value());
}

}  // namespace
}  // namespace tarvex::detail
