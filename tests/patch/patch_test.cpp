#include "tarvex/patch.h"

#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(applyPatch(c.source, c.script), c.expected)
        << "source '" << c.source << "' script " << formatDiff(c.script);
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
