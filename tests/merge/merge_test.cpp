#include "tarvex/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tarvex/diff_text.h"
#include "tarvex/patch.h"
#include "test_support.h"

namespace tarvex {
namespace {

struct MergeCase {
  const char* name;
  EditScript first;
  EditScript second;
  EditScript expected;
  // When set, the merged script applied to `base` must give `patched`.
  std::optional<std::string> base;
  std::string patched;
};

bool onlyCopyAndReplace(const EditScript& script) {
  for (const EditOp& op : script) {
    if (op.kind != OpKind::Copy && op.kind != OpKind::Replace) return false;
  }
  return true;
}

// The merge straight from the texts writes the text of the merged script.
// Only what a diff text can hold is checked this way: the text has no
// place for an op of an unknown kind.
void expectTextMergeAgrees(const MergeCase& c) {
  if (!onlyCopyAndReplace(c.first) || !onlyCopyAndReplace(c.second)) return;
  const MergedText merged =
      mergeDiffTexts(formatDiff(c.first), formatDiff(c.second));
  EXPECT_EQ(merged.text, formatDiff(c.expected));
  EXPECT_FALSE(merged.firstMalformedAt.has_value());
  EXPECT_FALSE(merged.secondMalformedAt.has_value());
}

TEST(MergeDiffs, CaseTable) {
  const std::vector<MergeCase> cases = {
      {"worked example",
       {copyOp(1), replaceOp("X", 2), copyOp(5)},
       {copyOp(2), replaceOp("YY", 2), copyOp(2), replaceOp("Z", 1), copyOp(1)},
       {copyOp(1), replaceOp("X", 2), copyOp(1), copyOp(2), replaceOp("Z", 1),
        copyOp(1)},
       "abcdefgh",
       "aXdefZh"},
      {"both empty", {}, {}, {}, std::nullopt, ""},
      {"first empty, second ends in an insertion",
       {},
       {copyOp(3), replaceOp("x", 0)},
       {copyOp(3), replaceOp("x", 0)},
       std::nullopt,
       ""},
      {"first empty, second only copies",
       {},
       {copyOp(3)},
       {},
       std::nullopt,
       ""},
      {"leftover copies are dropped",
       {copyOp(5)},
       {copyOp(3)},
       {copyOp(3)},
       std::nullopt,
       ""},
      {"insertions at the end come from both, first's first",
       {copyOp(3), replaceOp("x", 0)},
       {copyOp(3), replaceOp("y", 0)},
       {copyOp(3), replaceOp("x", 0), replaceOp("y", 0)},
       std::nullopt,
       ""},
      {"insertion at the start of a replaced stretch is consumed",
       {replaceOp("Q", 2)},
       {replaceOp("y", 0), copyOp(2)},
       {replaceOp("Q", 2)},
       std::nullopt,
       ""},
      {"first's insertion goes ahead of second's replacement",
       {replaceOp("y", 0), copyOp(2)},
       {replaceOp("Q", 2)},
       {replaceOp("y", 0), replaceOp("Q", 2)},
       std::nullopt,
       ""},
      {"second's change against first's copy, then first's tail insertion",
       {copyOp(6), replaceOp("!", 0)},
       {replaceOp("Z", 1), copyOp(5)},
       {replaceOp("Z", 1), copyOp(5), replaceOp("!", 0)},
       std::nullopt,
       ""},
      {"earlier change wins and cuts the later one to a copy",
       {copyOp(1), replaceOp("X", 2), copyOp(1)},
       {replaceOp("Q", 2), copyOp(2)},
       {replaceOp("Q", 2), copyOp(1), copyOp(1)},
       "abcd",
       "Qcd"},
      {"other queue runs out during consumption",
       {replaceOp("X", 10)},
       {copyOp(3)},
       {replaceOp("X", 10)},
       std::nullopt,
       ""},
      {"zero copies meet once",
       {copyOp(0)},
       {copyOp(0)},
       {copyOp(0)},
       std::nullopt,
       ""},
      {"covered replace's rest meets a copy",
       {replaceOp("q", 2), copyOp(1)},
       {replaceOp("xy", 3)},
       {replaceOp("q", 2), copyOp(1)},
       "abc",
       "qc"},
      {"covered replace's rest is a leftover copy",
       {replaceOp("q", 2)},
       {replaceOp("xy", 3)},
       {replaceOp("q", 2)},
       std::nullopt,
       ""},
      // The clean-up removes only one spent copy per queue, so the first
      // queue's front is its C 0 and the second script's change wins.
      {"one spent copy removed per clean-up",
       {copyOp(2), copyOp(0), replaceOp("x", 1)},
       {copyOp(2), replaceOp("y", 1)},
       {copyOp(2), replaceOp("y", 1)},
       std::nullopt,
       ""},
      {"zero copies each pass through a both-copy step",
       {copyOp(0), copyOp(0), replaceOp("a", 0)},
       {copyOp(2), replaceOp("b", 0)},
       {copyOp(0), copyOp(0), replaceOp("a", 0), copyOp(2), replaceOp("b", 0)},
       std::nullopt,
       ""},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EditScript merged = mergeDiffs(c.first, c.second);
    EXPECT_EQ(merged, c.expected);
    if (c.base) {
      EXPECT_EQ(applyPatch(*c.base, merged), c.patched);
    }
    expectTextMergeAgrees(c);
  }
}

// Expected results worked out by hand from the merge steps, with every count
// stored into a queue op or the output clamped to the int32 range.
TEST(MergeDiffs, ExtremeAndNegativeCounts) {
  constexpr std::int32_t kMax = INT32_MAX;
  constexpr std::int32_t kMin = INT32_MIN;
  const EditOp unknown9{static_cast<OpKind>(9), "u", 2};
  const EditOp unknown9Big{static_cast<OpKind>(9), "u", 5};
  const EditOp unknown0{static_cast<OpKind>(0), "", 0};
  const std::vector<MergeCase> cases = {
      // m = INT32_MIN; INT32_MAX - m saturates instead of wrapping to -1.
      {"copy remainder saturates",
       {copyOp(kMax), replaceOp("a", 0)},
       {copyOp(kMin)},
       {copyOp(kMin), copyOp(kMax), replaceOp("a", 0)},
       std::nullopt,
       ""},
      // t - l = INT32_MAX - INT32_MIN saturates; the Replace's text is lost.
      {"consumed remainder saturates",
       {replaceOp("w", kMin)},
       {replaceOp("v", kMax), replaceOp("u", 0)},
       {replaceOp("w", kMin), copyOp(kMax), replaceOp("u", 0)},
       std::nullopt,
       ""},
      {"saturated remainder meets a copy",
       {replaceOp("w", kMin), copyOp(kMax), replaceOp("e", 0)},
       {replaceOp("v", kMax)},
       {replaceOp("w", kMin), copyOp(kMax), replaceOp("e", 0)},
       std::nullopt,
       ""},
      // The bytes still to consume are a running total, not a stored count:
      // after C -1 it is 2^31, so C INT32_MAX leaves 1 for the C 5.
      {"bytes to consume grow past int32 without saturating",
       {replaceOp("X", kMax)},
       {copyOp(-1), copyOp(kMax), replaceOp("k", 0), copyOp(5),
        replaceOp("j", 0)},
       {replaceOp("X", kMax), copyOp(4), replaceOp("j", 0)},
       std::nullopt,
       ""},
      {"negative replace count leaves a longer copy",
       {replaceOp("n", -3)},
       {copyOp(2), replaceOp("z", 0)},
       {replaceOp("n", -3), copyOp(5), replaceOp("z", 0)},
       std::nullopt,
       ""},
      {"negative copy count",
       {copyOp(-2), replaceOp("a", 1)},
       {copyOp(3), replaceOp("b", 0)},
       {copyOp(-2), replaceOp("a", 1), copyOp(4), replaceOp("b", 0)},
       std::nullopt,
       ""},
      {"both copies at INT32_MIN",
       {copyOp(kMin), replaceOp("p", 0)},
       {copyOp(kMin)},
       {copyOp(kMin), replaceOp("p", 0)},
       std::nullopt,
       ""},
      // An unknown front is no Replace, so the second script's Copy is taken
      // as a change and cuts the unknown op to a Copy of 1.
      {"unknown kind in first loses to second's copy",
       {unknown9, copyOp(3)},
       {copyOp(1), replaceOp("r", 0)},
       {copyOp(1), replaceOp("r", 0)},
       std::nullopt,
       ""},
      {"unknown kind in second is taken unchanged",
       {copyOp(2), replaceOp("a", 0)},
       {unknown9Big},
       {unknown9Big},
       std::nullopt,
       ""},
      {"unknown kind is no reason to keep a tail",
       {copyOp(1)},
       {copyOp(1), unknown0},
       {copyOp(1)},
       std::nullopt,
       ""},
      {"unknown kind passes through with a tail that changes",
       {copyOp(1)},
       {copyOp(1), unknown0, replaceOp("z", 0)},
       {copyOp(1), unknown0, replaceOp("z", 0)},
       std::nullopt,
       ""},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mergeDiffs(c.first, c.second), c.expected);
    expectTextMergeAgrees(c);
  }
}

std::int32_t wildCount(std::mt19937& rng) {
  static constexpr std::int32_t kSpecial[] = {
      INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 0, -1, 1};
  switch (rng() % 4) {
    case 0:
      return kSpecial[rng() % std::size(kSpecial)];
    case 1:
      return static_cast<std::int32_t>(rng());
    default:
      return std::uniform_int_distribution<std::int32_t>(-3, 6)(rng);
  }
}

EditScript wildScript(std::mt19937& rng) {
  EditScript script(rng() % 16);
  for (EditOp& op : script) {
    switch (rng() % 5) {
      case 0:
      case 1:
        op = copyOp(wildCount(rng));
        break;
      case 2:
      case 3:
        op = replaceOp(std::string(rng() % 3, 'r'), wildCount(rng));
        break;
      default:
        op = {static_cast<OpKind>(rng() % 2 == 0 ? 0 : 9), "k", wildCount(rng)};
    }
  }
  return script;
}

bool contains(const EditScript& script, const EditOp& op) {
  for (const EditOp& candidate : script) {
    if (candidate == op) return true;
  }
  return false;
}

// Whatever the counts, each step removes an op, so the output can hold no
// more ops than both inputs together. Changes and unknown ops are only ever
// passed through whole; anything rewritten comes out as a Copy without text.
TEST(MergeDiffs, WildCountsStress) {
  for (std::uint32_t seed : {1u, 7u, 2024u}) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; ++round) {
      const EditScript first = wildScript(rng);
      const EditScript second = wildScript(rng);
      const EditScript merged = mergeDiffs(first, second);
      ASSERT_LE(merged.size(), first.size() + second.size())
          << formatDiff(first) << " | " << formatDiff(second);
      for (const EditOp& op : merged) {
        if (op.kind == OpKind::Copy) {
          ASSERT_TRUE(op.text.empty()) << "seed " << seed << " round " << round;
        } else {
          ASSERT_TRUE(contains(first, op) || contains(second, op))
              << "seed " << seed << " round " << round;
        }
      }
    }
  }
}

// Any two scripts, wild counts and all, merge to the same text from the
// scripts and from their texts; an op of an unknown kind, which no text
// can hold, is dropped on the way to the text on both sides.
TEST(MergeDiffTexts, MatchesMergeDiffsOnRandomScripts) {
  for (std::uint32_t seed : {5u, 17u, 4096u}) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 5000; ++round) {
      const ByteString first = formatDiff(wildScript(rng));
      const ByteString second = formatDiff(wildScript(rng));
      SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round
                                      << ": " << first << " | " << second);
      const MergedText merged = mergeDiffTexts(first, second);
      ASSERT_EQ(merged.text,
                formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
    }
  }
}

// Runs of equal records, which the text merge takes a run at a time, merge
// as the script merge takes them a record at a time: runs of spent and
// equal Copy ops against each other, against longer Copy ops, negative
// ones and changes, in loose forms, and cut off near the texts' ends.
TEST(MergeDiffTexts, RunsOfEqualRecordsMergeAsOneByOne) {
  const std::vector<std::string> pool = {
      "b:0:", "b:00:", "b:3:", "b:5:",     "b:12:",   "b:-1:",
      "b:7:", "b:2:",  "b:4:", "a:2:1:x:", "a:0:0::", "b:1234567:"};
  std::mt19937 rng(31);
  auto runs = [&] {
    std::string text;
    const int count = static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      const std::string& record = pool[rng() % pool.size()];
      // Now and then a run longer than the writer's buffer holds.
      const std::uint32_t most = rng() % 16 == 0 ? 3000 : 40;
      for (auto n = 1 + rng() % most; n > 0; --n) text += record;
    }
    return text;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string first = runs();
    const std::string second = runs();
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << first << " | " << second);
    ASSERT_EQ(mergeDiffTexts(first, second).text,
              formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
  }
}

// Copy records of one digit in any order, another record among them now
// and then, on both sides: the fronts meet in every way two digits can,
// over more records than are looked at ahead at once, and with runs of
// zeros, which merge by runs of their own.
TEST(MergeDiffTexts, OneDigitCopiesMergeAsOneByOne) {
  const std::vector<std::string> others = {
      "b:00:", "b:-1:", "b:12:",    "b:+4:",   "b:x:",
      "b:/:",  "b: :",  "a:2:1:x:", "a:0:0::", "a:3:2:yz:"};
  std::mt19937 rng(43);
  auto digitCopies = [&](unsigned most) {
    // Digits of 0 to 9, of 0 and 1, or mostly 0; a third of the texts
    // with nothing else, so that long stretches of them are looked at in
    // batches.
    const auto kind = rng() % 3;
    const bool pure = rng() % 3 == 0;
    std::string text;
    for (auto n = rng() % most; n > 0; --n) {
      if (!pure && rng() % 40 == 0) {
        text += others[rng() % others.size()];
        continue;
      }
      const auto digit = kind == 0        ? rng() % 10
                         : kind == 1      ? rng() % 2
                         : rng() % 8 == 0 ? 1 + rng() % 9
                                          : 0;
      text += {'b', ':', static_cast<char>('0' + digit), ':'};
    }
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    // Now and then longer than the writer's buffer holds.
    const std::string first = digitCopies(round % 10 == 0 ? 3000 : 300);
    const std::string second = digitCopies(round % 7 == 0 ? 3000 : 300);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(mergeDiffTexts(first, second).text,
              formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
  }
}

// A long run on one side, met again and again by short records on the
// other whose fronts end together with it now and then: the run must not
// be looked at whole each time (a merge of these 9 MB took 45 s so).
TEST(MergeDiffTexts, LongRunMetAgainAndAgainByShortRecords) {
  std::string shortRecords;
  std::string longRun;
  for (int i = 0; i < 625000; ++i) shortRecords += "b:5:b:3:";
  for (int i = 0; i < 1000000; ++i) longRun += "b:5:";
  for (const auto& [first, second] :
       {std::pair{shortRecords, longRun}, std::pair{longRun, shortRecords}}) {
    ASSERT_EQ(mergeDiffTexts(first, second).text,
              formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
  }
}

// Texts the tool never writes, and malformed ones, which take part as the
// empty script; each side's fault is reported where the reader finds it.
TEST(MergeDiffTexts, LooseAndMalformedTextsMergeAsTheyParse) {
  const std::vector<std::string> texts = {
      "",
      "b:3:a:0:1:x:",
      "b: 3:a:+0:1:x:b::",
      "a:1:1:Q:b:0000005:",
      "b:-2:a:1:1:a:b:4:b:-2147483649:",
      "b:3:a:0:1:x:\n",
      "b:1:a:1:5:abc:",
      "z",
  };
  for (const std::string& first : texts) {
    for (const std::string& second : texts) {
      SCOPED_TRACE(testing::PrintToString(first) + " | " +
                   testing::PrintToString(second));
      const MergedText merged = mergeDiffTexts(first, second);
      EXPECT_EQ(merged.text,
                formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
      EXPECT_EQ(merged.firstMalformedAt, parseDiffChecked(first).malformedAt);
      EXPECT_EQ(merged.secondMalformedAt, parseDiffChecked(second).malformedAt);
    }
  }
}

// One change of the base: `length` bytes from `start` become `text`.
struct Change {
  std::size_t start;
  std::size_t length;
  std::string text;
  int owner;  // 1 or 2
};

// Copies `n` bytes as one or more Copy ops, now and then with spent zero
// copies between them, as hand-made or foreign diffs may have.
void appendCopies(EditScript& script, std::size_t n, std::mt19937& rng) {
  while (n > 0 || rng() % 8 == 0) {
    const std::size_t piece = n == 0 ? 0 : 1 + rng() % n;
    script.push_back(copyOp(static_cast<std::int32_t>(piece)));
    n -= piece;
  }
}

EditScript scriptOf(const std::vector<Change>& changes, int owner,
                    std::size_t baseSize, std::mt19937& rng) {
  EditScript script;
  std::size_t pos = 0;
  for (const Change& c : changes) {
    if (c.owner != owner) continue;
    appendCopies(script, c.start - pos, rng);
    script.push_back(replaceOp(c.text, static_cast<std::int32_t>(c.length)));
    pos = c.start + c.length;
  }
  appendCopies(script, baseSize - pos, rng);
  return script;
}

std::string applied(const std::string& base, const std::vector<Change>& changes,
                    int owner) {
  std::string out;
  std::size_t pos = 0;
  for (const Change& c : changes) {
    if (owner != 0 && c.owner != owner) continue;
    out += base.substr(pos, c.start - pos);
    out += c.text;
    pos = c.start + c.length;
  }
  return out + base.substr(pos);
}

// Changes of the two scripts that are kept apart by at least one untouched
// byte never interfere: the merge carries both, in either argument order.
TEST(MergeDiffs, DisjointChangesBothSurvive) {
  for (std::uint32_t seed : {3u, 11u, 99u, 31337u}) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 500; ++round) {
      std::string base(rng() % 40, '\0');
      for (char& ch : base) ch = static_cast<char>(rng() % 256);

      std::vector<Change> changes;
      std::size_t pos = rng() % 3;  // the first change may start at byte 0
      while (pos <= base.size()) {
        Change c{pos, 0, "", static_cast<int>(1 + rng() % 2)};
        const std::size_t room = base.size() - pos;
        switch (rng() % 3) {
          case 0:  // insertion
            c.text = std::string(1 + rng() % 3, 'I');
            break;
          case 1:  // deletion
            if (room == 0) break;
            c.length = 1 + rng() % std::min<std::size_t>(room, 4);
            break;
          default:  // replacement
            if (room == 0) break;
            c.length = 1 + rng() % std::min<std::size_t>(room, 4);
            c.text = std::string(1 + rng() % 3, 'R');
        }
        if (c.length == 0 && c.text.empty()) break;
        changes.push_back(c);
        pos = c.start + c.length + 1 + rng() % 4;
      }

      const EditScript d1 = scriptOf(changes, 1, base.size(), rng);
      const EditScript d2 = scriptOf(changes, 2, base.size(), rng);
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " round " << round << ": "
                   << formatDiff(d1) << " | " << formatDiff(d2));
      // Guards the fixture itself: each script alone does what it should.
      ASSERT_EQ(applyPatch(base, d1), applied(base, changes, 1));
      ASSERT_EQ(applyPatch(base, d2), applied(base, changes, 2));

      const EditScript merged = mergeDiffs(d1, d2);
      EXPECT_EQ(applyPatch(base, merged), applied(base, changes, 0));
      EXPECT_EQ(mergeDiffs(d2, d1), merged);
      EXPECT_EQ(mergeDiffTexts(formatDiff(d1), formatDiff(d2)).text,
                formatDiff(merged));
    }
  }
}

}  // namespace
}  // namespace tarvex
