#include "tarvex/diff_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format/diff_records.h"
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

// Each number length, for the writer sizes a number before writing it.
TEST(FormatDiff, WritesNumbersOfEveryLengthAsPrintf) {
  std::vector<std::int32_t> values = {0, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (std::int64_t power = 1; power <= 1000000000; power *= 10) {
    for (const std::int64_t v : {power - 1, power, power + 1}) {
      values.push_back(static_cast<std::int32_t>(v));
      values.push_back(static_cast<std::int32_t>(-v));
    }
  }
  EditScript script;
  std::string expected;
  char buffer[32];
  for (const std::int32_t v : values) {
    script.push_back(copyOp(v));
    std::snprintf(buffer, sizeof buffer, "b:%d:", v);
    expected += buffer;
  }
  for (const std::size_t length : {9u, 10u, 99u, 100u, 999u, 1000u}) {
    script.push_back(replaceOp(std::string(length, 'x'), 1));
    std::snprintf(buffer, sizeof buffer, "a:1:%zu:", length);
    expected += buffer + std::string(length, 'x') + ":";
  }
  EXPECT_EQ(formatDiff(script), expected);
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
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(parseDiff(c.text), c.expected);
    // Only the text of zero bytes reads as an empty script without fault.
    const CheckedScript checked = parseDiffChecked(c.text);
    EXPECT_EQ(checked.script, c.expected);
    EXPECT_EQ(checked.malformedAt.has_value(),
              c.expected.empty() && !c.text.empty());
  }
}

struct MalformedCase {
  std::string text;
  std::size_t offset;  // the first byte of the record that cannot be read
};

std::string manyRecords(int pairs) {
  std::string text;
  for (int i = 0; i < pairs; ++i)
    text += "b:" + std::to_string(i) + ":a:1:2:x\n:";
  return text;
}

TEST(ParseDiffChecked, MalformedTextsGiveTheOffsetOfTheUnreadableRecord) {
  const std::string many = manyRecords(1000);
  const std::vector<MalformedCase> cases = {
      // Something after the last record.
      {"b:5:\n", 4},
      {"b:5:\r\n", 4},
      {"b:5: ", 4},
      {"b:5:\0"s, 4},
      {"a:1:1:x:\n", 8},
      {"b:1:x", 4},
      {"b:1::", 4},
      // No tag where a record must start.
      {"c:1:", 0},
      {"B:1:", 0},
      {"A:1:0::", 0},
      {" b:1:", 0},
      {"\nb:1:", 0},
      {"b", 0},
      {"bb:1:", 0},
      {"b:1:a", 4},
      // A Copy cut short at each of its fields.
      {"b:", 0},
      {"b:1:b:", 4},
      {"b:1:b:7", 4},
      // A Replace cut short at each of its fields.
      {"a:", 0},
      {"b:1:a:", 4},
      {"b:1:a:5", 4},
      {"b:1:a:5:", 4},
      {"b:1:a:5:2", 4},
      {"b:1:a:5:2:", 4},
      {"b:1:a:5:2:x", 4},
      {"b:1:a:5:2:xy", 4},
      {"a:5:0:", 0},
      // A negative length.
      {"a:5:-1:b:1:", 0},
      {"b:1:a:0:-1:x:", 4},
      {"b:1:a:0:-2147483648:x:", 4},
      // A length that runs the text to or past the end.
      {"a:0:2:xy", 0},
      {"b:1:a:0:3:xy:", 4},
      {"b:1:a:0:99:x:", 4},
      {"b:1:a:0:2147483647:x:", 4},
      {"b:1:a:0:99999999999:x:", 4},
      // A byte other than ":" right after the text.
      {"b:1:a:1:5:abc:", 4},
      {"a:3:2:xyz:", 0},
      {"b:1:a:3:2:x:y:", 4},
      {"a:0:1:\0\0b:1:"s, 0},
      // A missing tag deep inside a long text.
      {many + "c:1:" + many, many.size()},
      {many + ":" + many, many.size()},
      {many + many + "b:1", 2 * many.size()},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    const CheckedScript checked = parseDiffChecked(c.text);
    EXPECT_EQ(checked.malformedAt, c.offset);
    EXPECT_TRUE(checked.script.empty());
    EXPECT_TRUE(parseDiff(c.text).empty());
  }
}

// Records before the fault were read whole: the text up to the offset is
// well formed on its own, and the rest fails at once.
TEST(ParseDiffChecked, TextBeforeTheOffsetIsWellFormed) {
  const std::string good = manyRecords(50);
  const EditScript goodScript = parseDiff(good);
  ASSERT_FALSE(goodScript.empty());
  for (const std::string& fault :
       {"\n"s, "a:1:9:x:"s, "b:"s, "z"s, "a:0:1:xx"s}) {
    SCOPED_TRACE(testing::PrintToString(fault));
    const std::string text = good + fault;
    const CheckedScript checked = parseDiffChecked(text);
    ASSERT_EQ(checked.malformedAt, good.size());
    const CheckedScript before = parseDiffChecked(text.substr(0, good.size()));
    EXPECT_FALSE(before.malformedAt.has_value());
    EXPECT_EQ(before.script, goodScript);
    EXPECT_EQ(parseDiffChecked(fault).malformedAt, std::size_t{0});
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

// The reading rules written out literally, byte by byte, apart from the
// engine, which takes short cuts for the records the tool writes.
std::int32_t literalNumber(const std::string& field) {
  std::size_t p = 0;
  while (p < field.size() &&
         (field[p] == ' ' || (field[p] >= '\t' && field[p] <= '\r'))) {
    ++p;
  }
  bool negative = false;
  if (p < field.size() && (field[p] == '+' || field[p] == '-')) {
    negative = field[p++] == '-';
  }
  std::int64_t value = 0;
  for (; p < field.size() && field[p] >= '0' && field[p] <= '9'; ++p) {
    value = std::min<std::int64_t>(value * 10 + (field[p] - '0'),
                                   std::int64_t{1} << 40);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

CheckedScript literalParse(const std::string& d) {
  const std::size_t n = d.size();
  CheckedScript result;
  std::size_t p = 0;
  while (p < n) {
    const std::size_t start = p;
    const auto fail = [&] {
      result.script.clear();
      result.malformedAt = start;
      return result;
    };
    if (n - p < 2 || d[p + 1] != ':' || (d[p] != 'a' && d[p] != 'b')) {
      return fail();
    }
    const std::size_t c = p + 2;
    if (c >= n) return fail();
    const std::size_t e1 = d.find(':', c);
    if (e1 == std::string::npos) return fail();
    const std::int32_t count = literalNumber(d.substr(c, e1 - c));
    if (d[p] == 'b') {
      result.script.push_back(copyOp(count));
      p = e1 + 1;
      continue;
    }
    if (e1 + 1 >= n) return fail();
    const std::size_t e2 = d.find(':', e1 + 1);
    if (e2 == std::string::npos) return fail();
    const std::int32_t length = literalNumber(d.substr(e1 + 1, e2 - e1 - 1));
    const std::size_t t = e2 + 1;
    if (t >= n || length < 0 || t + static_cast<std::size_t>(length) >= n ||
        d[t + static_cast<std::size_t>(length)] != ':') {
      return fail();
    }
    result.script.push_back(
        replaceOp(d.substr(t, static_cast<std::size_t>(length)), count));
    p = t + static_cast<std::size_t>(length) + 1;
  }
  return result;
}

// Texts made of record-like pieces, so that whole records, near misses and
// faults all come up, short fields and long ones, at the end of the text
// and far from it.
std::string recordLikeText(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "b:",         "a:",          ":",   "0",    "7",       "12",
      "999",        "-",           "+",   " ",    "\n",      "x",
      "1234567",    "12345678",    "-3:", "b:0:", "a:0:0::", "a:1:2:xy:",
      "2147483648", "00000000012", "\0",  "b:5:", "a:3:1:",  "::"};
  std::string text;
  const int pieces = static_cast<int>(rng() % 24);
  for (int i = 0; i < pieces; ++i) {
    text += std::string(kPieces[rng() % std::size(kPieces)]);
  }
  return text;
}

TEST(ParseDiffChecked, AgreesWithALiteralReaderOnRandomTexts) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 200000; ++round) {
    const std::string text = recordLikeText(rng);
    const CheckedScript expected = literalParse(text);
    const CheckedScript checked = parseDiffChecked(text);
    ASSERT_EQ(checked.malformedAt, expected.malformedAt)
        << testing::PrintToString(text);
    ASSERT_EQ(checked.script, expected.script) << testing::PrintToString(text);
  }
}

// Long texts of whole records, so that most are read far from the end
// (the random texts above are short): texts full of colons, fields plain
// and loose, short and of dozens of digits, and now and then a fault.
TEST(ParseDiffChecked, AgreesWithALiteralReaderOnLongTexts) {
  static const char* const kFields[] = {
      "0",
      "7",
      "12",
      "99999",
      "1234567",
      "12345678",
      "",
      " 1",
      "+1",
      "-1",
      "0007",
      "2147483648",
      "000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000003"};
  std::mt19937 rng(1223);
  const auto field = [&] { return std::string(kFields[rng() % 13]); };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int records = static_cast<int>(rng() % 120); records > 0; --records) {
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          text += "b:" + field() + ":";
          break;
        case 3:
          text += "b:" + std::to_string(rng() % 10) + ":";
          break;
        case 7:
          if (rng() % 8 == 0) {
            text += recordLikeText(rng);
            break;
          }
          [[fallthrough]];
        default: {
          const std::size_t size = rng() % 4 == 0 ? rng() % 90 : rng() % 6;
          std::string bytes(size, ':');
          for (char& c : bytes) c = ":a9\n"[rng() % 4];
          const std::string length = std::to_string(size);
          text += "a:" + field() + ":" +
                  (rng() % 6 == 0 ? "0" + length : length) + ":" + bytes + ":";
        }
      }
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const CheckedScript expected = literalParse(text);
    const CheckedScript checked = parseDiffChecked(text);
    ASSERT_EQ(checked.malformedAt, expected.malformedAt);
    ASSERT_EQ(checked.script, expected.script);
  }
}

// Reading goes a short way for fields of up to seven plain digits with at
// least eight bytes behind them; each field here sits on either side of
// that line, with the rest of the text long enough or not.
TEST(ParseDiffChecked, FieldsAroundTheShortCutReadAlike) {
  const std::vector<std::string> fields = {
      "",        "0",        "9",          "1234567",    "12345678",
      "9999999", "99999999", "0000000",    "00000000",   "-1",
      " 1",      "+1",       "1x",         "2147483647", "2147483648",
      "0007",    "1 ",       "-2147483648"};
  for (const std::string& count : fields) {
    for (const std::string& tail : {""s, "b:0:"s, "b:0:b:0:b:0:"s}) {
      for (const std::string& text :
           {"b:" + count + ":" + tail, "a:" + count + ":3:x:y:" + tail,
            "a:1:" + count + ":" + std::string(40, ':') + tail}) {
        SCOPED_TRACE(testing::PrintToString(text));
        const CheckedScript expected = literalParse(text);
        const CheckedScript checked = parseDiffChecked(text);
        EXPECT_EQ(checked.malformedAt, expected.malformedAt);
        EXPECT_EQ(checked.script, expected.script);
      }
    }
  }
}

// A short Copy record that repeats the last one read is known again by
// its bytes alone: runs of each record, then what follows them, Replace
// records between repeats and near misses included.
TEST(ParseDiffChecked, RunsOfShortRecordsReadAlike) {
  const std::vector<std::string> records = {
      "b:0:",       "b:7:",    "b:12:",    "b:99999:", "b:-3:",     "b: 1:",
      "b:1234567:", "a:0:0::", "a:5:1:::", "a:9:1:x:", "a:1:2:xy:", "b::"};
  const std::vector<std::string> tails = {
      "",         "b:0:",   "b:00:",    "b:0",     "b:0:x",
      "b:7:b:7:", "a:0:0:", "a:9:1:y:", "a:9:1:x", "a:9:1:x:a:9:1:x:b:0:",
      "x"};
  for (const std::string& record : records) {
    for (const int repeats : {1, 2, 3, 9}) {
      std::string run;
      for (int i = 0; i < repeats; ++i) run += record;
      for (const std::string& tail : tails) {
        const std::string text = run + tail;
        SCOPED_TRACE(testing::PrintToString(text));
        const CheckedScript expected = literalParse(text);
        const CheckedScript checked = parseDiffChecked(text);
        EXPECT_EQ(checked.malformedAt, expected.malformedAt);
        EXPECT_EQ(checked.script, expected.script);
      }
    }
  }
}

// The writer gathers records in a buffer of some kilobytes: records and
// texts of every size, falling at every place of it, must come out whole.
TEST(FormatDiff, LongScriptsWithTextsOfManySizesReadBack) {
  std::mt19937 rng(77);
  for (int round = 0; round < 20; ++round) {
    EditScript script;
    std::size_t bytes = 0;
    while (bytes < 200000) {
      if (rng() % 3 == 0) {
        script.push_back(copyOp(static_cast<std::int32_t>(rng())));
      } else {
        const std::size_t size = rng() % 4 == 0 ? rng() % 9000 : rng() % 40;
        std::string text(size, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        bytes += size;
        script.push_back(replaceOp(text, static_cast<std::int32_t>(rng())));
      }
    }
    const ByteString written = formatDiff(script);
    ASSERT_EQ(parseDiff(written), script) << "round " << round;
    std::string oneByOne;
    for (const EditOp& op : script) oneByOne += formatDiff({op});
    ASSERT_TRUE(written == oneByOne) << "round " << round;
  }
}

// Where Copy records of one digit end, as the vector scan and the scan of
// words find them, against a look at each record in turn: texts cut
// anywhere, with near misses among the records ("b:::" is the digit after
// 9), from any place in the text and up to any bound.
TEST(DiffRecordReader, DigitCopyEndsAreEachRecordsInTurn) {
  const std::vector<std::string> others = {
      "b:::", "b:/:", "b:00:", "c:1:", "b;1:", "b:1;", "a:0:0::"};
  std::mt19937 rng(91);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (auto n = rng() % 80; n > 0; --n) {
      if (rng() % 30 == 0) {
        text += others[rng() % others.size()];
      } else {
        text += {'b', ':', static_cast<char>('0' + rng() % 10), ':'};
      }
    }
    text.resize(text.size() -
                rng() % std::min<std::size_t>(text.size() + 1, 3));
    detail::DiffRecordReader reader{ByteView(text)};
    detail::DiffRecord record;
    for (auto skip = rng() % 3; skip > 0 && reader.next(record); --skip) {
    }
    const auto base = static_cast<std::uint32_t>(rng() % 10);
    const std::size_t most = rng() % 100;
    std::vector<std::uint32_t> expected;
    for (std::size_t at = reader.offset();
         expected.size() < most && at + 4 <= text.size() && text[at] == 'b' &&
         text[at + 1] == ':' && text[at + 2] >= '0' && text[at + 2] <= '9' &&
         text[at + 3] == ':';
         at += 4) {
      expected.push_back((expected.empty() ? base : expected.back()) +
                         static_cast<std::uint32_t>(text[at + 2] - '0'));
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (const bool vector : {true, false}) {
      std::vector<std::uint32_t> ends(most);
      const std::size_t n =
          vector ? reader.digitCopyEnds<true>(base, ends.data(), most)
                 : reader.digitCopyEnds<false>(base, ends.data(), most);
      ends.resize(n);
      EXPECT_EQ(ends, expected) << (vector ? "vector" : "words");
    }
  }
}

TEST(ParseDiff, LongDigitRunWithoutColonIsMalformed) {
  std::string text = "b:" + std::string(8 << 20, '7');
  EXPECT_TRUE(parseDiff(text).empty());
  EXPECT_EQ(parseDiffChecked(text).malformedAt, std::size_t{0});
  text += ':';
  EXPECT_EQ(parseDiff(text), EditScript{copyOp(INT32_MAX)});
}

}  // namespace
}  // namespace tarvex
