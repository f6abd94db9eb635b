// Runs of equal bytes: the word and block comparisons, and the memory of
// long runs, against a byte loop.
#include "diff/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diff/snake_memory.h"
#include "test_support.h"

namespace tarvex::detail {
namespace {

// Changes the byte at `at`.
void flip(std::string& s, std::int64_t at, char bits = 1) {
  char& c = s[static_cast<std::size_t>(at)];
  c = static_cast<char>(c ^ bits);
}

std::int64_t bytesForward(const char* a, const char* b, std::int64_t limit) {
  std::int64_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

std::int64_t bytesBackward(const char* aEnd, const char* bEnd,
                           std::int64_t limit) {
  std::int64_t n = 0;
  while (n < limit && aEnd[-n - 1] == bEnd[-n - 1]) ++n;
  return n;
}

// Run lengths on each side of the word steps, the first block, every size
// the blocks double to and the largest; each run is also cut short by a
// limit inside it, with the buffers holding exactly the bytes the call may
// read (a read past the limit shows under the address sanitizer) and with
// the run going on past the limit.
TEST(Match, RunsAroundEveryBlockSize) {
  std::vector<std::int64_t> lengths;
  for (std::int64_t n = 0; n <= 16; ++n) lengths.push_back(n);
  lengths.push_back(40);
  for (std::int64_t sum = kFirstBlock; sum <= 8 * kLargestBlock; sum *= 2) {
    // Forty bytes go by words before the first block; blocks of 512 to
    // `sum` cover the next sum * 2 - 512.
    for (std::int64_t edge :
         {sum - kFirstBlock + 40, 2 * sum - kFirstBlock + 40}) {
      for (std::int64_t d : {-1, 0, 1, 7, 9}) lengths.push_back(edge + d);
    }
  }
  lengths.push_back(200 * 1024 + 3);
  std::mt19937_64 rng(13);
  for (const std::int64_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string run =
        randomBytes(rng, static_cast<std::size_t>(length), 256);
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forward" : "backward");
      // The run, then one differing byte (before it, going backward).
      std::string a = forward ? run + 'x' : 'x' + run;
      std::string b = forward ? run + 'y' : 'y' + run;
      const auto match = [&](const std::string& sa, const std::string& sb,
                             std::int64_t limit) {
        // Only the bytes within the limit are in the buffers' reach.
        std::vector<char> va, vb;
        if (forward) {
          va.assign(sa.begin(), sa.begin() + limit);
          vb.assign(sb.begin(), sb.begin() + limit);
          return matchForward(va.data(), vb.data(), limit);
        }
        va.assign(sa.end() - limit, sa.end());
        vb.assign(sb.end() - limit, sb.end());
        return matchBackward(va.data() + limit, vb.data() + limit, limit);
      };
      const std::int64_t whole = length + 1;
      EXPECT_EQ(match(a, b, whole), length);
      EXPECT_EQ(match(a, a, whole), whole);
      for (std::int64_t limit : {length - 1, length / 2, length - 513}) {
        if (limit < 0) continue;
        EXPECT_EQ(match(a, b, limit), limit);
        // Where the run goes on past the limit, a block read past it would
        // answer more than the limit.
        const std::int64_t beyond =
            forward ? matchForward(a.data(), b.data(), limit)
                    : matchBackward(a.data() + whole, b.data() + whole, limit);
        EXPECT_EQ(beyond, limit);
      }
    }
  }
}

// Two differences a few bytes apart inside one block, and one in the last
// byte of a large block: the block is taken again from the smallest and
// the first difference is the one found.
TEST(Match, FindsTheFirstDifferenceInABlock) {
  std::mt19937_64 rng(7);
  const std::string base = randomBytes(rng, 300 * 1024, 256);
  for (std::int64_t at :
       {std::int64_t{40 + 512 + 1024 + 2047}, std::int64_t{70000},
        std::int64_t{150001}, std::int64_t{300 * 1024 - 1}}) {
    SCOPED_TRACE(at);
    std::string b = base;
    flip(b, at);
    if (at + 3 < static_cast<std::int64_t>(b.size())) flip(b, at + 3);
    const std::int64_t size = static_cast<std::int64_t>(base.size());
    EXPECT_EQ(matchForward(base.data(), b.data(), size), at);
    const std::int64_t lastDiff = at + 3 < size ? at + 3 : at;
    EXPECT_EQ(matchBackward(base.data() + size, b.data() + size, size),
              size - 1 - lastDiff);
  }
}

// A memory must answer as comparing afresh would, whatever it was asked
// before. The pair has long equal runs between sparse substitutions and
// one inserted byte, so runs lie on two diagonals; each trial asks a fresh
// memory a few queries, forward and backward, from near a difference
// and with limits before, at and past them, so that runs are met from
// either end, merged, and cut short by limits both ways.
TEST(SnakeMemoryTest, AnswersAsComparingAfresh) {
  std::mt19937_64 rng(29);
  const std::int64_t size = 1 << 20;
  const std::string a = randomBytes(rng, size, 256);
  std::string b = a;
  std::vector<std::int64_t> marks;
  for (std::int64_t at = 30000; at < size;
       at += 70000 + static_cast<std::int64_t>(rng() % 180000)) {
    flip(b, at, 0x40);
    marks.push_back(at);
  }
  const std::int64_t inserted = size / 2 + 12345;
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(inserted), 'z');
  marks.push_back(inserted);
  const std::int64_t sizeB = static_cast<std::int64_t>(b.size());

  const auto below = [&](std::int64_t n) {
    return n <= 0 ? 0
                  : static_cast<std::int64_t>(rng() %
                                              static_cast<std::uint64_t>(n));
  };
  // A trial's queries stay on one diagonal and within a few long runs'
  // length of one place, so that they meet what the others remembered.
  const std::int64_t spread = 3 * SnakeMemory::kLongRun / 2;
  for (int trial = 0; trial < 1500; ++trial) {
    SnakeMemory memory;
    const std::int64_t k = rng() % 2 == 0 ? 0 : -1;
    const std::int64_t centre =
        marks[rng() % marks.size()] + below(2 * spread) - spread;
    for (int query = 0; query < 6; ++query) {
      const std::int64_t x = std::clamp<std::int64_t>(
          centre + below(2 * spread) - spread, 0, size);
      const std::int64_t y = x - k;
      if (y > sizeB) continue;
      const bool forward = rng() % 2 == 0;
      const std::int64_t room =
          forward ? std::min(size - x, sizeB - y) : std::min(x, y);
      // Half the limits are the whole room, the others end within a few
      // long runs, often inside one.
      const std::int64_t limit =
          rng() % 2 == 0 ? room : below(std::min(room, 2 * spread));
      SCOPED_TRACE(testing::Message()
                   << "trial " << trial << " query " << query << " x " << x
                   << " k " << k << (forward ? " forward" : " backward")
                   << " limit " << limit);
      if (forward) {
        ASSERT_EQ(snakeForward(&memory, a.data(), b.data(), x, y, limit),
                  bytesForward(a.data() + x, b.data() + y, limit));
      } else {
        ASSERT_EQ(snakeBackward(&memory, a.data(), b.data(), x, y, limit),
                  bytesBackward(a.data() + x, b.data() + y, limit));
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::detail
