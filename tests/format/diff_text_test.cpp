#include "tarvex/diff_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarvex {
namespace {

using namespace std::string_literals;

TEST(FormatDecimal, MatchesPrintf) {
  for (std::int32_t v :
       {0, 1, -1, 9, 10, 42, -42, 1000000, INT32_MAX, INT32_MIN}) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", v);
    EXPECT_EQ(formatDecimal(v), buffer) << v;
  }
}

TEST(FormatDiff, WorkedExample) {
  const EditScript script = {copyOp(2), replaceOp("XYZ", 1), copyOp(3)};
  EXPECT_EQ(formatDiff(script), "b:2:a:1:3:XYZ:b:3:");
  EXPECT_EQ(formatDiff({replaceOp("x:y", 0)}), "a:0:3:x:y:");
}

TEST(FormatDiff, SkipsCopyTextAndUnknownKinds) {
  EXPECT_EQ(formatDiff({}), "");
  EditOp copyWithText{OpKind::Copy, "ignored", 4};
  EditOp unknown{static_cast<OpKind>(7), "zz", 3};
  EXPECT_EQ(formatDiff({copyWithText, unknown, copyOp(-5)}), "b:4:b:-5:");
}

struct ParseCase {
  std::string text;
  EditScript expected;
};

TEST(ParseDiff, CaseTable) {
  const std::vector<ParseCase> cases = {
      {"", {}},
      {"b:5:", {copyOp(5)}},
      {"b:5:\n", {}},
      {"b:5", {}},
      {"b:", {}},
      {"b", {}},
      {"a:3:2:xy:", {replaceOp("xy", 3)}},
      {"a:3:2:xy", {}},
      {"a:3:2:xyz:", {}},
      {"a:5:0::", {replaceOp("", 5)}},
      {"a:5:0:", {}},
      {"a:5:", {}},
      {"a:5", {}},
      {"a:", {}},
      {"a:1:3:a:b:b:2:", {replaceOp("a:b", 1), copyOp(2)}},
      {"b:1:b:2:", {copyOp(1), copyOp(2)}},
      {"b: 7:", {copyOp(7)}},
      {"b:\t\n\v\f\r 7:", {copyOp(7)}},
      {"b:+7:", {copyOp(7)}},
      {"b:7x:", {copyOp(7)}},
      {"b:7 8:", {copyOp(7)}},
      {"b:+-7:", {copyOp(0)}},
      {"b::", {copyOp(0)}},
      {"b:x:", {copyOp(0)}},
      {"b:-3:", {copyOp(-3)}},
      {"b:-0:", {copyOp(0)}},
      {"b:2147483647:", {copyOp(INT32_MAX)}},
      {"b:2147483648:", {copyOp(INT32_MAX)}},
      {"b:99999999999999999999999:", {copyOp(INT32_MAX)}},
      {"b:-2147483648:", {copyOp(INT32_MIN)}},
      {"b:-2147483649:", {copyOp(INT32_MIN)}},
      {"b:-99999999999999999999999:", {copyOp(INT32_MIN)}},
      {"a:1: 2:xy:", {replaceOp("xy", 1)}},
      {"a:1:2x:xy:", {replaceOp("xy", 1)}},
      {"a:5:-1:b:1:", {}},
      {"a:0:99:x:", {}},
      {"a:0:2147483647:x:", {}},
      {"c:1:", {}},
      {"B:1:", {}},
      {"A:1:0::", {}},
      {"b:1:x", {}},
      {" b:1:", {}},
      {"b:1:\0"s, {}},
      {"a:0:3:\0:\n:"s, {replaceOp("\0:\n"s, 0)}},
      {"a:0:2:\xff\x80:b:1:", {replaceOp("\xff\x80", 0), copyOp(1)}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseDiff(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

TEST(ParseDiff, RoundTripsWhatItWrites) {
  const EditScript script = {
      copyOp(0),
      copyOp(-3),
      copyOp(INT32_MAX),
      copyOp(INT32_MIN),
      replaceOp("", 0),
      replaceOp("\0:\r\n"s, -7),
      replaceOp("a:1:1:b:", INT32_MIN),
      replaceOp(std::string(1000, ':'), 12),
  };
  EXPECT_EQ(parseDiff(formatDiff(script)), script);
}

TEST(ParseDiff, LongDigitRunWithoutColonIsMalformed) {
  std::string text = "b:" + std::string(8 << 20, '7');
  EXPECT_TRUE(parseDiff(text).empty());
  text += ':';
  EXPECT_EQ(parseDiff(text), EditScript{copyOp(INT32_MAX)});
}

}  // namespace
}  // namespace tarvex
