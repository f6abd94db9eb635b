#include "tarvex/patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tarvex/diff_text.h"
#include "test_support.h"

namespace tarvex {
namespace {

using namespace std::string_literals;

struct PatchCase {
  std::string source;
  EditScript script;
  std::string expected;
};

TEST(ApplyPatch, CaseTable) {
  const EditOp unknown{static_cast<OpKind>(0), "never", 5};
  const std::vector<PatchCase> cases = {
      {"abcdef", {}, ""},
      {"abcdef", {copyOp(2), replaceOp("XYZ", 1), copyOp(3)}, "abXYZdef"},
      {"abcdef", {copyOp(2), replaceOp("XY", 3), copyOp(1)}, "abXYf"},
      {"abcdef", {copyOp(2)}, "ab"},
      {"abc", {copyOp(5)}, "abc"},
      {"abc", {copyOp(5), replaceOp("X", 0)}, "abc"},
      {"abc", {copyOp(3), replaceOp("X", 0)}, "abcX"},
      {"abc", {replaceOp("X", 4), replaceOp("Y", 0)}, "X"},
      {"abc", {replaceOp("X", 0), copyOp(3)}, "Xabc"},
      {"abc", {replaceOp("", 2), copyOp(1)}, "c"},
      {"", {replaceOp("abc", 0)}, "abc"},
      {"", {copyOp(0)}, ""},
      {"", {copyOp(1), replaceOp("Z", 0)}, ""},
      {"abcde", {copyOp(2), copyOp(-1), copyOp(2)}, "abcdebc"},
      {"abc", {unknown, copyOp(3)}, "abc"},
      // A Replace with a negative count moves the position back.
      {"abcde", {copyOp(3), replaceOp("X", -2), copyOp(2)}, "abcXbc"},
      // From a negative position a Copy appends nothing but still moves.
      {"abcde", {replaceOp("", -3), copyOp(2), copyOp(2), copyOp(3)}, "bcd"},
      {"abcde", {replaceOp("", -3), copyOp(4), copyOp(9)}, "bcde"},
      {"a\0b\r\n\x1a"s, {copyOp(6)}, "a\0b\r\n\x1a"s},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE("source '" + c.source + "' script " + formatDiff(c.script));
    EXPECT_EQ(applyPatch(c.source, c.script), c.expected);
    // Straight from the text (which cannot hold the unknown kind, an op
    // that does nothing anyway).
    const PatchedText fromText = applyDiffText(c.source, formatDiff(c.script));
    EXPECT_EQ(fromText.bytes, c.expected);
    EXPECT_FALSE(fromText.malformedAt.has_value());
  }
}

// Texts the tool never writes, read by the whole rule: patching from the
// text is patching with what parseDiff makes of it, faults included.
TEST(ApplyDiffText, LooseAndMalformedTextsPatchAsTheyParse) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<std::string> texts = {
      "",
      "b: 3:a:+1:2:XY:b:007:",
      "b:-1:b:-5:b:3:",
      "b::a:x:1:Q:b:12345678:",
      "a:2147483648:0::b:3:",
      "b:3:a:1:2:XY:b:3:\n",
      "b:3:a:1:9:XY:b:3:",
      "b:1:b:2:b:3:b:4:b:5:c:6:",
      "b:-2147483648:a:0:3:end:",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const PatchedText fromText = applyDiffText(source, text);
    EXPECT_EQ(fromText.bytes, applyPatch(source, parseDiff(text)));
    EXPECT_EQ(fromText.malformedAt, parseDiffChecked(text).malformedAt);
  }
}

std::int32_t wildCount(std::mt19937& rng, std::int32_t sourceSize) {
  switch (rng() % 6) {
    case 0: {
      static constexpr std::int32_t kSpecial[] = {
          INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, -1, 0};
      return kSpecial[rng() % std::size(kSpecial)];
    }
    case 1:
      return -static_cast<std::int32_t>(
          rng() % static_cast<std::uint32_t>(sourceSize + 2));
    default:
      return static_cast<std::int32_t>(
          rng() % static_cast<std::uint32_t>(sourceSize / 4 + 2));
  }
}

// Scripts of any counts, negative and extreme ones included, patch to the
// same bytes from the script and from its text.
TEST(ApplyDiffText, MatchesApplyPatchOnRandomScripts) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 20000; ++round) {
    std::string source(rng() % 64, '\0');
    for (char& c : source) c = static_cast<char>(rng());
    const auto size = static_cast<std::int32_t>(source.size());
    EditScript script(rng() % 12);
    for (EditOp& op : script) {
      if (rng() % 2 == 0) {
        op = copyOp(wildCount(rng, size));
      } else {
        std::string text(rng() % 12, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        op = replaceOp(text, wildCount(rng, size));
      }
    }
    const ByteString text = formatDiff(script);
    SCOPED_TRACE(testing::PrintToString(text));
    const PatchedText fromText = applyDiffText(source, text);
    ASSERT_EQ(fromText.bytes, applyPatch(source, script));
    ASSERT_FALSE(fromText.malformedAt.has_value());
  }
}

// Runs of equal Copy records, which the text patch copies a run at a
// time, patch as the script patch takes them one by one: runs that end
// inside the source, reach past its end, start past it or behind its start
// (after negative counts), and spent ones.
TEST(ApplyDiffText, RunsOfEqualCopiesPatchAsOneByOne) {
  const std::vector<std::string> pool = {
      "b:0:",  "b:00:",    "b:1:",     "b:3:",      "b:2:",      "b:-1:",
      "b:12:", "a:2:1:x:", "a:-3:0::", "a:0:2:yz:", "b:1234567:"};
  std::mt19937 rng(77);
  for (int round = 0; round < 4000; ++round) {
    std::string source(rng() % 200, '\0');
    for (char& c : source) c = static_cast<char>(rng());
    std::string text;
    for (int runs = static_cast<int>(rng() % 6); runs > 0; --runs) {
      const std::string& record = pool[rng() % pool.size()];
      for (auto n = 1 + rng() % 60; n > 0; --n) text += record;
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const PatchedText fromText = applyDiffText(source, text);
    ASSERT_EQ(fromText.bytes, applyPatch(source, parseDiff(text)));
    ASSERT_FALSE(fromText.malformedAt.has_value());
  }
}

// Copy records of one digit in any order, another record among them now
// and then, sometimes a fault at the end: straight from the text, with and
// without a progress report, as through the script, against sources they
// overrun or not.
TEST(ApplyDiffText, OneDigitCopiesPatchAsOneByOne) {
  const std::vector<std::string> others = {
      "b:00:", "b:-1:", "b:12:", "b:+4:",    "b: 5:",
      "b:x:",  "b:-:",  "b: :",  "a:2:1:x:", "a:-3:0::"};
  std::mt19937 rng(41);
  for (int round = 0; round < 3000; ++round) {
    std::string source(rng() % 2000, '\0');
    for (char& c : source) c = static_cast<char>(rng());
    const std::uint32_t digits = round % 3 == 0 ? 2 : 10;
    std::string text;
    for (auto n = rng() % 700; n > 0; --n) {
      if (rng() % 50 == 0) {
        text += others[rng() % others.size()];
      } else {
        text += {'b', ':', static_cast<char>('0' + rng() % digits), ':'};
      }
    }
    const bool malformed = rng() % 8 == 0;
    if (malformed) text += "b:7";
    SCOPED_TRACE(testing::Message() << "round " << round);
    const ByteString expected =
        malformed ? ByteString() : applyPatch(source, parseDiff(text));
    const std::optional<std::size_t> at =
        malformed ? std::optional(text.size() - 3) : std::nullopt;
    const PatchedText once = applyDiffText(source, text);
    ASSERT_EQ(once.bytes, expected);
    ASSERT_EQ(once.malformedAt, at);
    const PatchedText sized =
        applyDiffText(source, text, [](std::uint64_t, std::uint64_t) {});
    ASSERT_EQ(sized.bytes, expected);
    ASSERT_EQ(sized.malformedAt, at);
  }
}

// With a progress report the patch is sized first, and the report gets the
// whole total from its first call; without one it is made in one pass,
// unless counts replay the source past the room that pass has. Both give
// the bytes of the script's patch.
TEST(ApplyDiffText, WithAndWithoutProgressTheSameBytes) {
  std::mt19937 rng(9);
  std::string source(33 << 20, '\0');
  for (char& c : source) c = static_cast<char>(rng());
  const std::string size = std::to_string(source.size());
  for (const std::string& text :
       {"b:" + size + ":", "b:7:a:0:3:xyz:b:" + size + ":",
        // Back over the whole source three times: more than source and
        // text together.
        "b:" + size + ":a:-" + size + ":0::b:" + size + ":a:-" + size +
            ":0::b:" + size + ":"}) {
    SCOPED_TRACE(text);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    const PatchedText reported = applyDiffText(
        source, text, [&](std::uint64_t done, std::uint64_t total) {
          told.emplace_back(done, total);
        });
    const ByteString expected = applyPatch(source, parseDiff(text));
    EXPECT_TRUE(reported.bytes == expected);
    EXPECT_TRUE(applyDiffText(source, text).bytes == expected);
    ASSERT_FALSE(told.empty());
    std::uint64_t done = 0;
    for (const auto& [step, total] : told) {
      EXPECT_EQ(total, expected.size());
      done += step;
    }
    EXPECT_LE(done, expected.size());
  }
}

// A malformed text is the empty script, wherever the fault is: before the
// patch would have stopped, or after.
TEST(ApplyDiffText, MalformedTextGivesNothingAndTheOffset) {
  const std::string source = "abc";
  for (const std::string& text :
       {"b:3:a:0:1:X:\n"s, "b:5:a:0:1:X:z"s, "z"s, "b:1:a:0:5:X:"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const PatchedText fromText = applyDiffText(source, text);
    EXPECT_EQ(fromText.bytes, "");
    EXPECT_EQ(fromText.malformedAt, parseDiffChecked(text).malformedAt);
    EXPECT_TRUE(fromText.malformedAt.has_value());
  }
}

TEST(ApplyPatch, PositionLeavingThe32BitRangeStops) {
  // INT32_MAX + INT32_MAX would wrap a 32-bit position to a small value.
  EXPECT_EQ(applyPatch("abc", {replaceOp("", INT32_MAX),
                               replaceOp("", INT32_MAX), replaceOp("X", 0)}),
            "");
  EXPECT_EQ(applyPatch("abc", {replaceOp("", INT32_MIN),
                               replaceOp("", INT32_MIN), copyOp(3)}),
            "");
  EXPECT_EQ(applyPatch("abc", {copyOp(INT32_MAX), replaceOp("X", 0)}), "abc");
  // A negative count at a valid position appends everything that remains.
  EXPECT_EQ(applyPatch("abc", {copyOp(1), copyOp(INT32_MIN)}), "abc");
}

}  // namespace
}  // namespace tarvex
