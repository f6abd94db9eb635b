#include "tarvex/diff.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "diff/core.h"
#include "diff/diagonal_step.h"
#include "diff/phase_pool.h"
#include "diff/processor_budget.h"
#include "diff/reference_diff.h"
#include "diff/sweep.h"
#include "tarvex/diff_text.h"
#include "tarvex/patch.h"
#include "test_support.h"

namespace tarvex {
namespace {

using namespace std::string_literals;

std::int32_t len(ByteView s) { return static_cast<std::int32_t>(s.size()); }

// Bytes as C-style escapes, so failures with binary inputs stay readable.
std::string escaped(ByteView s) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string describe(ByteView source, ByteView target) {
  return "source '" + escaped(source) + "' target '" + escaped(target) + "'";
}

// A byte bijection ('a' to NUL, 'b' to 0x7f, 'c' to 0xfe, ...): a diff of
// mapped inputs must be the mapped diff, as the engine may only compare.
char mapByte(char c) {
  return static_cast<char>(
      static_cast<unsigned char>((static_cast<unsigned char>(c) - 'a') * 127));
}

std::string mapped(ByteView s) {
  std::string out;
  for (char c : s) out += mapByte(c);
  return out;
}

EditScript mapped(const EditScript& script) {
  EditScript out = script;
  for (EditOp& op : out) op.text = mapped(op.text);
  return out;
}

// Marks in the notation of the examples: a kept byte as itself, a marked
// one as '_'. `shown` supplies the bytes to print, so the marks of a run on
// mapped bytes can be shown with the original letters.
template <typename IsMarked>
std::string marksOf(ByteView shown, IsMarked isMarked) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    out += isMarked(i) ? '_' : shown[i];
  }
  return out;
}

struct Marks {
  std::string source;
  std::string target;
  friend bool operator==(const Marks&, const Marks&) = default;
};

void PrintTo(const Marks& m, std::ostream* os) {
  *os << "'" << escaped(m.source) << "' '" << escaped(m.target) << "'";
}

Marks productionMarks(ByteView source, ByteView target, ByteView shownSource,
                      ByteView shownTarget, const SearchSetup& setup) {
  MarkedSequence a(source);
  MarkedSequence b(target);
  Frontier forward;
  Frontier backward;
  bisect(a, 0, len(source), b, 0, len(target), forward, backward, setup);
  return {
      marksOf(shownSource, [&](std::size_t i) { return a.changed.test(i); }),
      marksOf(shownTarget, [&](std::size_t i) { return b.changed.test(i); })};
}

Marks referenceMarks(ByteView source, ByteView target) {
  reference::MarkedSequence a(source);
  reference::MarkedSequence b(target);
  reference::FrontierArray forward = reference::makeFrontier(a, b);
  reference::FrontierArray backward = reference::makeFrontier(a, b);
  reference::bisect(a, 0, len(source), b, 0, len(target), forward, backward);
  return {marksOf(source, [&](std::size_t i) { return a.changed[i]; }),
          marksOf(target, [&](std::size_t i) { return b.changed[i]; })};
}

// ---------------------------------------------------------------------------
// Storage helpers of the engine, first: a fault in them tends to make the
// search below loop forever rather than fail.

TEST(ChangeMarks, SetRangeAndFindNextMatchAPlainModel) {
  std::mt19937 rng(3);
  for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 130u, 300u}) {
    for (int round = 0; round < 40; ++round) {
      ChangeMarks marks(size);
      std::vector<bool> model(size, false);
      for (int r = 0; r < 3 && size > 0; ++r) {
        std::size_t lo =
            std::uniform_int_distribution<std::size_t>(0, size)(rng);
        std::size_t hi =
            std::uniform_int_distribution<std::size_t>(0, size)(rng);
        if (lo > hi) std::swap(lo, hi);
        if (round % 4 == 0) hi = std::min(size, lo + 64);  // a word's worth
        marks.setRange(lo, hi);
        for (std::size_t i = lo; i < hi; ++i) model[i] = true;
      }
      ASSERT_EQ(marks.size(), size);
      for (std::size_t from = 0; from <= size + 1; ++from) {
        for (const bool value : {false, true}) {
          std::size_t want = from;
          while (want < size && model[want] != value) ++want;
          want = std::min(want, size);
          ASSERT_EQ(marks.findNext(from, value), want)
              << "size " << size << " from " << from << " value " << value;
        }
        if (from < size) {
          ASSERT_EQ(marks.test(from), model[from]);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Every test below that takes a kernel runs once for each kernel and cell
// width there is. One this build or this CPU cannot run, or a width for
// which a kernel has no code of its own, shows as skipped with the reason:
// a test never runs a kernel other than the one its name says.

struct KernelCase {
  KernelId kernel;
  CellWidth cells;
};

std::vector<KernelCase> everyKernelAndWidth() {
  std::vector<KernelCase> out;
  for (const KernelId kernel : kAllKernels) {
    for (const CellWidth cells : kAllCellWidths) out.push_back({kernel, cells});
  }
  return out;
}

void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << kernelName(c.kernel)
      << (c.cells == CellWidth::Bits32 ? ", 32-bit cells" : ", 64-bit cells");
}

std::string kernelCaseName(const testing::TestParamInfo<KernelCase>& info) {
  return std::string(kernelName(info.param.kernel)) +
         (info.param.cells == CellWidth::Bits32 ? "_32BitCells"
                                                : "_64BitCells");
}

// No test below diffs inputs longer than this.
constexpr std::size_t kLongestInput = std::size_t{4} << 20;

class EveryKernel : public testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    // Every range swept by the kernel: the LCS columns, which would take
    // the ranges with many differences, have tests of their own.
    const SweepChoice choice =
        chooseSweep({GetParam().kernel, GetParam().cells, false}, kLongestInput,
                    kLongestInput);
    if (!choice.sweep) {
      GTEST_SKIP() << kernelName(GetParam().kernel) << ": " << choice.refused;
    }
    ASSERT_EQ(choice.sweep->kernel().id, GetParam().kernel);
    ASSERT_EQ(choice.sweep->cells(), GetParam().cells);
    setup_.sweep = *choice.sweep;
  }

  const Sweep& sweep() const { return setup_.sweep; }
  const SearchSetup& setup() const { return setup_; }

  // A search of [aLo, aHi) x [bLo, bHi) under its exact bound d, with rows
  // handed or none: its point, and the cells it swept.
  struct Counted {
    SnakePoint point;
    std::uint64_t swept = 0;
    std::int64_t before = 0;  // the differing bytes before the point
  };
  Counted searchUnder(const MarkedSequence& a, std::int32_t aLo,
                      std::int32_t aHi, const MarkedSequence& b,
                      std::int32_t bLo, std::int32_t bHi, std::int64_t d,
                      HandedRows* rows) {
    std::atomic<std::uint64_t> counter{0};
    SearchSetup counted = setup_;
    counted.visited = &counter;
    const MiddleSnake met =
        findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward_, backward_, counted,
                        nullptr, d, rows);
    return Counted{met.point, counter.load(), met.before};
  }

 private:
  SearchSetup setup_;
  Frontier forward_;
  Frontier backward_;
};

// A range of a bisection, and the side of HandedRows its first search
// shares with the range's: the part before a point shares the forward
// search, the part after it the backward one.
struct Part {
  std::int32_t aLo, aHi, bLo, bHi;
  KeptRows HandedRows::*side;
};

// The two parts a middle snake at `point` splits `range` (by default the
// whole inputs) into, each trimmed of the common end next to the point, as
// bisect trims them.
std::pair<Part, Part> partsAround(ByteView sv, ByteView tv, SnakePoint point,
                                  std::optional<Part> range = std::nullopt) {
  const Part r =
      range.value_or(Part{0, static_cast<std::int32_t>(sv.size()), 0,
                          static_cast<std::int32_t>(tv.size()), nullptr});
  std::int32_t aHi = point.x;
  std::int32_t bHi = point.y;
  while (aHi > r.aLo && bHi > r.bLo &&
         sv[static_cast<std::size_t>(aHi - 1)] ==
             tv[static_cast<std::size_t>(bHi - 1)]) {
    --aHi;
    --bHi;
  }
  std::int32_t aLo = point.x;
  std::int32_t bLo = point.y;
  while (aLo < r.aHi && bLo < r.bHi &&
         sv[static_cast<std::size_t>(aLo)] ==
             tv[static_cast<std::size_t>(bLo)]) {
    ++aLo;
    ++bLo;
  }
  return {Part{r.aLo, aHi, r.bLo, bHi, &HandedRows::forward},
          Part{aLo, r.aHi, bLo, r.bHi, &HandedRows::backward}};
}

// 32-bit cells must give way to 64-bit ones where a search's values could
// leave them: forced, they are refused; chosen for a diff, they are left to
// each search.
TEST(SweepChoice, ThirtyTwoBitCellsOnlyWhereTheyHold) {
  const std::size_t small = 1 << 20;
  const std::size_t huge = std::size_t{1} << 30;
  const SweepChoice automatic = chooseSweep({}, small, small);
  ASSERT_TRUE(automatic.sweep);
  EXPECT_EQ(automatic.sweep->cells(), CellWidth::Bits32);
  const SweepChoice automaticHuge = chooseSweep({}, huge, huge);
  ASSERT_TRUE(automaticHuge.sweep);
  EXPECT_FALSE(automaticHuge.sweep->cells());
  const SweepChoice forced =
      chooseSweep({KernelId::Portable, CellWidth::Bits32}, huge, huge);
  EXPECT_FALSE(forced.sweep);
  EXPECT_FALSE(forced.refused.empty());
  const SweepChoice wide =
      chooseSweep({KernelId::Portable, CellWidth::Bits64}, huge, huge);
  ASSERT_TRUE(wide.sweep);
  EXPECT_EQ(wide.sweep->cells(), CellWidth::Bits64);
}

// ---------------------------------------------------------------------------
// Worked examples, each checked on both engines.

struct SnakeCase {
  std::string source;
  std::string target;
  SnakePoint expected;
  // How the reference must have found it, where the example says.
  std::optional<bool> byForward;
  std::optional<std::int64_t> distance;
};

TEST_P(EveryKernel, FindMiddleSnakeWorkedExamplesOverFullRanges) {
  const std::vector<SnakeCase> cases = {
      {"ab", "ba", {1, 2}, false, 1},   {"a", "bc", {0, 2}, true, 2},
      {"ab", "cd", {0, 2}, {}, {}},     {"abc", "cab", {2, 3}, {}, {}},
      {"abcd", "dcba", {1, 4}, {}, {}}, {"abcabba", "cbabac", {5, 4}, true, {}},
  };
  for (const SnakeCase& c : cases) {
    for (const bool useMapped : {false, true}) {
      const std::string s = useMapped ? mapped(c.source) : c.source;
      const std::string t = useMapped ? mapped(c.target) : c.target;
      SCOPED_TRACE(describe(s, t));

      MarkedSequence a(s);
      MarkedSequence b(t);
      Frontier forward;
      Frontier backward;
      EXPECT_EQ(findMiddleSnake(a, 0, len(s), b, 0, len(t), forward, backward,
                                setup())
                    .point,
                c.expected);

      reference::MarkedSequence ra(s);
      reference::MarkedSequence rb(t);
      reference::FrontierArray rf = reference::makeFrontier(ra, rb);
      reference::FrontierArray rr = reference::makeFrontier(ra, rb);
      reference::Meeting meeting;
      const reference::SnakePoint p = reference::findMiddleSnake(
          ra, 0, len(s), rb, 0, len(t), rf, rr, &meeting);
      EXPECT_EQ(p.x, c.expected.x);
      EXPECT_EQ(p.y, c.expected.y);
      if (c.byForward) {
        EXPECT_EQ(meeting.forward, *c.byForward);
      }
      if (c.distance) {
        EXPECT_EQ(meeting.distance, *c.distance);
      }
    }
  }
}

struct MarksCase {
  std::string source;
  std::string target;
  Marks expected;
};

TEST_P(EveryKernel, BisectWorkedExamplesMarkBytesOutsideTheSubsequence) {
  const std::vector<MarksCase> cases = {
      {"", "", {"", ""}},
      {"", "xyz", {"", "___"}},
      {"xyz", "", {"___", ""}},
      {"abc", "abc", {"abc", "abc"}},
      {"aaa", "aa", {"aa_", "aa"}},
      {"ab", "ba", {"a_", "_a"}},
      {"a", "bc", {"_", "__"}},
      {"ab", "cd", {"__", "__"}},
      {"abc", "cab", {"ab_", "_ab"}},
      {"abcd", "dcba", {"a___", "___a"}},
      {"abcabba", "cbabac", {"_b_ab_a", "_baba_"}},
      {"xaby", "xbay", {"xa_y", "x_ay"}},
      {"abcd", "acbd", {"ab_d", "a_bd"}},
      {"12345", "1x3y5", {"1_3_5", "1_3_5"}},
  };
  for (const MarksCase& c : cases) {
    SCOPED_TRACE(describe(c.source, c.target));
    EXPECT_EQ(referenceMarks(c.source, c.target), c.expected);
    EXPECT_EQ(productionMarks(c.source, c.target, c.source, c.target, setup()),
              c.expected);
    // NUL and bytes above 127 must be marked exactly like the letters.
    EXPECT_EQ(productionMarks(mapped(c.source), mapped(c.target), c.source,
                              c.target, setup()),
              c.expected);
  }
}

struct ScriptCase {
  std::string source;
  std::string target;
  EditScript expected;
};

TEST_P(EveryKernel, DiffCoreWorkedExamplesGiveTheAssembledScript) {
  const std::vector<ScriptCase> cases = {
      {"", "", {}},
      {"", "xyz", {replaceOp("xyz", 0)}},
      {"abc", "", {replaceOp("", 3)}},
      {"abc", "abc", {copyOp(3)}},
      {"a", "b", {replaceOp("b", 1)}},
      {"aaa", "aa", {copyOp(2), replaceOp("", 1)}},
      {"a", "aa", {copyOp(1), replaceOp("a", 0)}},
      {"ab", "ba", {replaceOp("b", 0), copyOp(1), replaceOp("", 1)}},
      {"abc", "cab", {replaceOp("c", 0), copyOp(2), replaceOp("", 1)}},
      {"abcd", "dcba", {replaceOp("dcb", 0), copyOp(1), replaceOp("", 3)}},
      {"12345",
       "1x3y5",
       {copyOp(1), replaceOp("x", 1), copyOp(1), replaceOp("y", 1), copyOp(1)}},
      {"aXbXc",
       "abc",
       {copyOp(1), replaceOp("", 1), copyOp(1), replaceOp("", 1), copyOp(1)}},
      {"abc",
       "aXbXc",
       {copyOp(1), replaceOp("X", 0), copyOp(1), replaceOp("X", 0), copyOp(1)}},
      {"abcabba",
       "cbabac",
       {replaceOp("c", 1), copyOp(1), replaceOp("", 1), copyOp(2),
        replaceOp("", 1), copyOp(1), replaceOp("c", 0)}},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(describe(c.source, c.target));
    EXPECT_EQ(reference::diffCore(c.source, c.target), c.expected);
    EXPECT_EQ(diffCore(c.source, c.target, {}, sweep()), c.expected);
    EXPECT_EQ(diffCore(mapped(c.source), mapped(c.target), {}, sweep()),
              mapped(c.expected));
  }
}

struct DiffTextCase {
  std::string source;
  std::string target;
  std::string expected;
};

TEST(ComputeDiff, WorkedExamplesAsDiffText) {
  const std::vector<DiffTextCase> cases = {
      {"", "", "b:0:"},
      {"abc", "abc", "b:3:"},
      {"abc", "abcdef", "b:3:a:0:3:def:"},
      {"abcdef", "def", "a:3:0::b:3:"},
      {"aba", "aa", "b:1:a:1:0::b:1:"},
      {"aa", "aaa", "b:2:a:0:1:a:"},
      {"", "xyz", "a:0:3:xyz:"},
      {"xyz", "", "a:3:0::"},
      {"abcdef", "abXYZdef", "b:2:a:1:3:XYZ:b:3:"},
      {"xaby", "xbay", "b:1:a:0:1:b:b:1:a:1:0::b:1:"},
      {"a\0b"s, "a\0\xff"s, "b:2:a:1:1:\xff:"s},
  };
  for (const DiffTextCase& c : cases) {
    SCOPED_TRACE(describe(c.source, c.target));
    EXPECT_EQ(formatDiff(reference::computeDiff(c.source, c.target)),
              c.expected);
    EXPECT_EQ(formatDiff(computeDiff(c.source, c.target)), c.expected);
  }
}

struct CompactCase {
  const char* name;
  EditScript input;
  EditScript expected;
};

TEST(CompactScript, FusesNeighboursAndDropsEmptyReplaces) {
  const EditOp unknown{static_cast<OpKind>(7), "u", 4};
  const std::vector<CompactCase> cases = {
      {"worked example",
       {copyOp(3), replaceOp("", 0), copyOp(2), replaceOp("x", 0),
        replaceOp("", 0), replaceOp("y", 2), copyOp(0), copyOp(1)},
       {copyOp(5), replaceOp("xy", 2), copyOp(1)}},
      {"empty", {}, {}},
      {"only an empty replace", {replaceOp("", 0)}, {}},
      {"lone zero copy stays", {copyOp(0)}, {copyOp(0)}},
      {"zero copy fuses backwards", {copyOp(2), copyOp(0)}, {copyOp(2)}},
      {"empty replace first", {replaceOp("", 0), copyOp(1)}, {copyOp(1)}},
      {"pure insert and pure delete stay",
       {replaceOp("ab", 0), copyOp(1), replaceOp("", 2)},
       {replaceOp("ab", 0), copyOp(1), replaceOp("", 2)}},
      {"replaces fuse in order",
       {replaceOp("a", 1), replaceOp("", 2), replaceOp("bc", 0)},
       {replaceOp("abc", 3)}},
      {"other kinds never fuse and break runs",
       {copyOp(1), unknown, unknown, copyOp(2)},
       {copyOp(1), unknown, unknown, copyOp(2)}},
  };
  for (const CompactCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference::compactScript(c.input), c.expected);
    EXPECT_EQ(compactScript(c.input), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Random inputs. Small alphabets make many longest common subsequences of
// equal length compete, which is where a search that visits diagonals in a
// different order, or meets one step early or late, picks a different one.

std::string randomText(std::mt19937& rng, ByteView alphabet, std::size_t n) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out(n, '\0');
  for (char& c : out) c = alphabet[pick(rng)];
  return out;
}

std::string allByteValues() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

// A few runs inserted, deleted or overwritten, so the pair is mostly alike.
std::string edited(std::mt19937& rng, std::string s, ByteView alphabet) {
  const int edits = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int e = 0; e < edits; ++e) {
    const std::size_t pos =
        std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
    const std::size_t run =
        std::uniform_int_distribution<std::size_t>(1, 4)(rng);
    switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
      case 0:
        s.insert(pos, randomText(rng, alphabet, run));
        break;
      case 1:
        s.erase(pos, run);
        break;
      default:
        s.replace(pos, run, randomText(rng, alphabet, run));
        break;
    }
  }
  return s;
}

struct Pair {
  std::string source;
  std::string target;
};

// Pair `i` of a fixed family: alphabet and shape vary with i.
Pair randomPair(std::mt19937& rng, std::size_t i) {
  static const std::string kAllBytes = allByteValues();
  static const std::vector<std::string> kAlphabets = {
      "ab", "abc", "abcd", "\0\xff"s, "\0\x80\x7f"s, kAllBytes};
  const std::string& alphabet = kAlphabets[i % kAlphabets.size()];
  // Unrelated pairs cost the search the most; mostly-alike ones can be
  // longer for the same time.
  if ((i / kAlphabets.size()) % 2 == 0) {
    std::uniform_int_distribution<std::size_t> length(0, 150);
    std::string source = randomText(rng, alphabet, length(rng));
    std::string target = randomText(rng, alphabet, length(rng));
    return {std::move(source), std::move(target)};
  }
  std::uniform_int_distribution<std::size_t> length(0, 200);
  std::string source = randomText(rng, alphabet, length(rng));
  std::string target = edited(rng, source, alphabet);
  return {std::move(source), std::move(target)};
}

// Textbook dynamic programming, two rows at a time.
std::int64_t lcsLength(ByteView a, ByteView b) {
  std::vector<std::int32_t> rows(2 * (b.size() + 1), 0);
  std::int32_t* prev = rows.data();
  std::int32_t* row = prev + b.size() + 1;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1
                                    : std::max(prev[j], row[j - 1]);
    }
    std::swap(prev, row);
  }
  return prev[b.size()];
}

// Checks that hold for any script the engine makes for source -> target.
void expectValidShortestScript(const EditScript& script, ByteView source,
                               ByteView target, std::int64_t lcs) {
  EXPECT_EQ(applyPatch(source, script), target);
  std::int64_t counted = 0;
  std::int64_t inserted = 0;
  std::int64_t deleted = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const EditOp& op = script[i];
    counted += op.count;
    if (op.kind == OpKind::Replace) {
      inserted += static_cast<std::int64_t>(op.text.size());
      deleted += op.count;
    }
    if (i > 0) {
      EXPECT_NE(op.kind, script[i - 1].kind) << "at op " << i;
    }
  }
  EXPECT_EQ(counted, len(source));
  EXPECT_EQ(inserted + deleted, len(source) + len(target) - 2 * lcs);
}

TEST_P(EveryKernel, RandomPairsMatchReferenceAndAreShortest) {
  std::mt19937 rng(20240611);
  for (std::size_t i = 0; i < 2400; ++i) {
    const Pair p = randomPair(rng, i);
    SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                 describe(p.source, p.target));
    const EditScript script = computeDiff(p.source, p.target, {}, sweep());
    // Byte-for-byte equal text: the same subsequence, not just as short.
    ASSERT_EQ(formatDiff(script),
              formatDiff(reference::computeDiff(p.source, p.target)));
    expectValidShortestScript(script, p.source, p.target,
                              lcsLength(p.source, p.target));
  }
}

// The core straight on untrimmed inputs, so bisect's own trimming and the
// assembly's edge rules run at the top level too.
TEST_P(EveryKernel, CoreMatchesReferenceAndHasNoEmptyOps) {
  std::mt19937 rng(77);
  for (std::size_t i = 0; i < 1000; ++i) {
    const Pair p = randomPair(rng, i);
    SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                 describe(p.source, p.target));
    const EditScript script = diffCore(p.source, p.target, {}, sweep());
    ASSERT_EQ(script, reference::diffCore(p.source, p.target));
    EXPECT_EQ(applyPatch(p.source, script), p.target);
    for (std::size_t k = 0; k < script.size(); ++k) {
      const EditOp& op = script[k];
      if (op.kind == OpKind::Copy) {
        EXPECT_GE(op.count, 1) << "at op " << k;
      }
      if (op.kind == OpKind::Replace) {
        EXPECT_TRUE(op.count > 0 || !op.text.empty()) << "at op " << k;
      }
      if (k > 0) {
        EXPECT_NE(op.kind, script[k - 1].kind) << "at op " << k;
      }
    }
  }
}

// bisect and findMiddleSnake over inner ranges (start diagonal not 0), with
// one pair of frontiers reused across unrelated calls of every size: what
// earlier calls left behind must never change a result.
TEST_P(EveryKernel, InnerRangesWithReusedFrontiersMatchReference) {
  std::mt19937 rng(5);
  Frontier forward;
  Frontier backward;
  int searched = 0;
  for (std::size_t i = 0; i < 1500; ++i) {
    const Pair p = randomPair(rng, i);
    const std::int32_t n = len(p.source);
    const std::int32_t m = len(p.target);
    auto cut = [&](std::int32_t size) {
      std::int32_t lo =
          std::uniform_int_distribution<std::int32_t>(0, size)(rng);
      std::int32_t hi =
          std::uniform_int_distribution<std::int32_t>(0, size)(rng);
      if (lo > hi) std::swap(lo, hi);
      return std::pair{lo, hi};
    };
    const auto [aLo, aHi] = cut(n);
    const auto [bLo, bHi] = cut(m);
    SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                 describe(p.source, p.target) + " ranges [" +
                 std::to_string(aLo) + "," + std::to_string(aHi) + ") [" +
                 std::to_string(bLo) + "," + std::to_string(bHi) + ")");

    reference::MarkedSequence ra(p.source);
    reference::MarkedSequence rb(p.target);
    reference::FrontierArray rf = reference::makeFrontier(ra, rb);
    reference::FrontierArray rr = reference::makeFrontier(ra, rb);
    MarkedSequence a(p.source);
    MarkedSequence b(p.target);

    auto sourceAt = [&](std::int32_t k) {
      return p.source[static_cast<std::size_t>(k)];
    };
    auto targetAt = [&](std::int32_t k) {
      return p.target[static_cast<std::size_t>(k)];
    };
    if (aLo < aHi && bLo < bHi && sourceAt(aLo) != targetAt(bLo) &&
        sourceAt(aHi - 1) != targetAt(bHi - 1)) {
      ++searched;
      const reference::SnakePoint want =
          reference::findMiddleSnake(ra, aLo, aHi, rb, bLo, bHi, rf, rr);
      const SnakePoint got =
          findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward, setup())
              .point;
      ASSERT_EQ(got.x, want.x);
      ASSERT_EQ(got.y, want.y);
    }

    reference::bisect(ra, aLo, aHi, rb, bLo, bHi, rf, rr);
    bisect(a, aLo, aHi, b, bLo, bHi, forward, backward, setup());
    // Whole strings compared: marks outside the ranges must stay clear.
    ASSERT_EQ(
        marksOf(p.source, [&](std::size_t k) { return a.changed.test(k); }),
        marksOf(p.source, [&](std::size_t k) { return ra.changed[k]; }));
    ASSERT_EQ(
        marksOf(p.target, [&](std::size_t k) { return b.changed.test(k); }),
        marksOf(p.target, [&](std::size_t k) { return rb.changed[k]; }));
  }
  EXPECT_GT(searched, 300);  // the generator must reach the search itself
}

// ---------------------------------------------------------------------------
// Bounds on the number of differing bytes. A search given one skips the
// diagonals that cannot matter under it; a bound too low must be found out
// and cost time only. Ranges of very different lengths are where bounds
// skip the most.

std::int64_t distanceOf(ByteView a, ByteView b) {
  return len(a) + len(b) - 2 * lcsLength(a, b);
}

TEST_P(EveryKernel, BoundedSearchesMatchReferenceWhateverTheBound) {
  std::mt19937 rng(31);
  Frontier forward;
  Frontier backward;
  int searched = 0;
  for (std::size_t i = 0; i < 600; ++i) {
    Pair p = randomPair(rng, i);
    if (i % 3 == 0) p.target.resize(p.target.size() / 4);  // lengths apart
    const std::int32_t n = len(p.source);
    const std::int32_t m = len(p.target);
    // An inner range of each, trimmed to differing ends.
    std::int32_t aLo = n > 0 ? static_cast<std::int32_t>(rng() % 3) : 0;
    std::int32_t bLo = m > 0 ? static_cast<std::int32_t>(rng() % 3) : 0;
    std::int32_t aHi = n;
    std::int32_t bHi = m;
    while (aLo < aHi && bLo < bHi &&
           p.source[static_cast<std::size_t>(aLo)] ==
               p.target[static_cast<std::size_t>(bLo)]) {
      ++aLo;
      ++bLo;
    }
    while (aLo < aHi && bLo < bHi &&
           p.source[static_cast<std::size_t>(aHi - 1)] ==
               p.target[static_cast<std::size_t>(bHi - 1)]) {
      --aHi;
      --bHi;
    }
    if (aLo >= aHi || bLo >= bHi) continue;
    ++searched;
    const ByteView sv(p.source);
    const ByteView tv(p.target);
    auto part = [](ByteView s, std::int32_t lo, std::int32_t hi) {
      return s.substr(static_cast<std::size_t>(lo),
                      static_cast<std::size_t>(hi - lo));
    };
    const std::int64_t d = distanceOf(part(sv, aLo, aHi), part(tv, bLo, bHi));
    reference::MarkedSequence ra(p.source);
    reference::MarkedSequence rb(p.target);
    reference::FrontierArray rf = reference::makeFrontier(ra, rb);
    reference::FrontierArray rr = reference::makeFrontier(ra, rb);
    const reference::SnakePoint want =
        reference::findMiddleSnake(ra, aLo, aHi, rb, bLo, bHi, rf, rr);
    MarkedSequence a(p.source);
    MarkedSequence b(p.target);
    for (const std::optional<std::int64_t> bound :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
          std::optional<std::int64_t>{d - 2},
          std::optional<std::int64_t>{d - 1}, std::optional<std::int64_t>{d},
          std::optional<std::int64_t>{d + 1},
          std::optional<std::int64_t>{d + 7}}) {
      SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                   describe(p.source, p.target) + " bound " +
                   (bound ? std::to_string(*bound) : "none") + ", D " +
                   std::to_string(d));
      const MiddleSnake got = findMiddleSnake(
          a, aLo, aHi, b, bLo, bHi, forward, backward, setup(), nullptr, bound);
      ASSERT_EQ(got.point.x, want.x);
      ASSERT_EQ(got.point.y, want.y);
      // The two parts' distances, which bisect bounds their searches with.
      ASSERT_EQ(got.total, d);
      ASSERT_EQ(got.before, distanceOf(part(sv, aLo, got.point.x),
                                       part(tv, bLo, got.point.y)));
      ASSERT_EQ(got.total - got.before, distanceOf(part(sv, got.point.x, aHi),
                                                   part(tv, got.point.y, bHi)));
    }
  }
  EXPECT_GT(searched, 200);
}

// A search with an exact bound hands its parts rows of its own cells, and
// one without a bound rows swept again from the ones it marked; a part's
// search that uses them must find what it finds without them, with fewer
// cells swept, and a row that does not fit the part's rectangle must be
// refused.
TEST_P(EveryKernel, HandedRowsGiveThePartsTheirOwnMiddleSnakes) {
  std::mt19937 rng(43);
  const std::vector<std::string> words = {"the ", "of ",  "a ", "license ",
                                          "you ", "and ", "\n"};
  auto text = [&](std::size_t size) {
    std::string out;
    while (out.size() < size) out += words[rng() % words.size()];
    return out;
  };
  Frontier forward;
  Frontier backward;
  int used = 0;
  int refused = 0;
  for (std::size_t i = 0; i < 400; ++i) {
    Pair p = randomPair(rng, i);
    if (i % 4 == 3) p = {"<" + text(900) + ">", "[" + text(600 + i) + "]"};
    if (p.source.empty() || p.target.empty() ||
        p.source.front() == p.target.front() ||
        p.source.back() == p.target.back()) {
      continue;
    }
    SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                 describe(p.source, p.target));
    const ByteView sv(p.source);
    const ByteView tv(p.target);
    MarkedSequence a(p.source);
    MarkedSequence b(p.target);
    HandedRows rows;
    const std::optional<std::int64_t> topBound =
        i % 2 == 0 ? std::optional<std::int64_t>{distanceOf(sv, tv)}
                   : std::nullopt;
    const MiddleSnake top =
        findMiddleSnake(a, 0, len(sv), b, 0, len(tv), forward, backward,
                        setup(), nullptr, topBound, &rows);
    const auto [before, after] = partsAround(sv, tv, top.point);
    for (const Part& part : {before, after}) {
      if (part.aLo >= part.aHi || part.bLo >= part.bHi) continue;
      const std::int64_t d =
          distanceOf(sv.substr(static_cast<std::size_t>(part.aLo),
                               static_cast<std::size_t>(part.aHi - part.aLo)),
                     tv.substr(static_cast<std::size_t>(part.bLo),
                               static_cast<std::size_t>(part.bHi - part.bLo)));
      const Counted plain =
          searchUnder(a, part.aLo, part.aHi, b, part.bLo, part.bHi, d, nullptr);
      HandedRows given;
      given.*part.side = rows.*part.side;
      const Counted handed =
          searchUnder(a, part.aLo, part.aHi, b, part.bLo, part.bHi, d, &given);
      ASSERT_EQ(handed.point, plain.point);
      ASSERT_LE(handed.swept, plain.swept);
      if (handed.swept == plain.swept) continue;
      ++used;
      // The same rows with every cell moved out of the part's rectangle.
      HandedRows moved;
      moved.*part.side = rows.*part.side;
      for (KeptRow& row : (moved.*part.side).rows) {
        for (std::int64_t& x : row.x) {
          x = part.side == &HandedRows::forward ? part.aHi + 1 : part.aLo - 1;
        }
      }
      const Counted refusedRun =
          searchUnder(a, part.aLo, part.aHi, b, part.bLo, part.bHi, d, &moved);
      ASSERT_EQ(refusedRun.point, plain.point);
      ASSERT_EQ(refusedRun.swept, plain.swept);
      ++refused;
    }
  }
  EXPECT_GT(used, 50);
  EXPECT_EQ(refused, used);
}

// The first search of a diff, which has no bound, also hands its parts
// whole rows of its own (guides). A part that takes its row from one corner
// leaves out, by the guides from that corner, the cells of its other
// direction that lie on no shortest path, and hands the bands of ranks it
// kept to its own part that shares that direction's corner, which leaves
// out cells by them. On pairs alike but for changes all along, as between
// two builds of a program, that is most of them: the points stay the ones
// the full searches find.
TEST_P(EveryKernel, GuidesTrimThePartsOfTheFirstSearch) {
  std::mt19937 rng(53);
  Frontier forward;
  Frontier backward;
  int trimmed = 0;
  int banded = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string alphabet = i % 2 == 0 ? allByteValues() : "acgt";
    const std::string source =
        "<" + randomText(rng, alphabet, 10000 + 4000 * i) + ">";
    std::string target = source;
    target.front() = '[';
    target.back() = ']';
    // A byte in every 40 or so changed, inserted or deleted: D is about
    // a fortieth of the length, and the parts sweep 5 to 18 times fewer
    // cells with the guides, their parts 4 to 10 times fewer with the
    // bands.
    for (std::size_t pos = 1 + rng() % 40; pos + 1 < target.size();
         pos += 20 + rng() % 40) {
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          target.insert(pos, 1, c);
          break;
        case 1:
          target.erase(pos, 1);
          break;
        default:
          target[pos] = c;
      }
    }
    SCOPED_TRACE("pair " + std::to_string(i));
    const ByteView sv(source);
    const ByteView tv(target);
    MarkedSequence a(source);
    MarkedSequence b(target);
    HandedRows rows;
    const MiddleSnake top =
        findMiddleSnake(a, 0, len(sv), b, 0, len(tv), forward, backward,
                        setup(), nullptr, std::nullopt, &rows);
    ASSERT_FALSE(rows.forward.guides.empty());
    ASSERT_FALSE(rows.backward.guides.empty());
    // A search of `part` under d taking `kept` (its row, and guides or
    // bands), against the same without the guides and bands, and without
    // the row: the same point, and under 1/factor of the cells. Gives the
    // search with `kept`, and what it hands its parts.
    auto compare = [&](const Part& part, std::int64_t d, const KeptRows& kept,
                       std::uint64_t factor) {
      const Counted plain =
          searchUnder(a, part.aLo, part.aHi, b, part.bLo, part.bHi, d, nullptr);
      HandedRows rowOnly;
      rowOnly.*part.side = kept;
      (rowOnly.*part.side).guides.clear();
      (rowOnly.*part.side).bands.clear();
      std::pair<Counted, HandedRows> out;
      out.second.*part.side = kept;
      const Counted without = searchUnder(a, part.aLo, part.aHi, b, part.bLo,
                                          part.bHi, d, &rowOnly);
      out.first = searchUnder(a, part.aLo, part.aHi, b, part.bLo, part.bHi, d,
                              &out.second);
      EXPECT_EQ(without.point, plain.point);
      EXPECT_EQ(out.first.point, plain.point);
      EXPECT_LT(without.swept, plain.swept);  // the row is taken
      EXPECT_LT(factor * out.first.swept, without.swept)
          << out.first.swept << " cells, " << without.swept << " without";
      return out;
    };
    const auto [before, after] = partsAround(sv, tv, top.point);
    for (const auto& [part, d] : {std::pair{before, top.before},
                                  std::pair{after, top.total - top.before}}) {
      SCOPED_TRACE("with the guides");
      const auto [withGuides, handed] = compare(part, d, rows.*part.side, 4);
      ++trimmed;
      // The part of this part that shares the corner it swept from: the
      // second one where it swept backward, the first where forward.
      SCOPED_TRACE("with the bands");
      const auto [first, second] = partsAround(sv, tv, withGuides.point, part);
      const bool sweptBackward = part.side == &HandedRows::forward;
      const Part& sub = sweptBackward ? second : first;
      const std::int64_t subD =
          sweptBackward ? d - withGuides.before : withGuides.before;
      ASSERT_FALSE((handed.*sub.side).bands.empty());
      compare(sub, subD, handed.*sub.side, 3);
      ++banded;
    }
  }
  EXPECT_EQ(trimmed, 12);
  EXPECT_EQ(banded, trimmed);
}

// At its meeting a first search without a bound sweeps again the rows its
// parts will use, and on threads it cuts the costly ones into slices of
// their ranks, each slice sweeping the cells its own depend on. The rows
// must be the very rows one thread sweeps, cell for cell.
TEST_P(EveryKernel, RowsSweptAgainOnThreadsAreTheRowsOfOneThread) {
  std::mt19937 rng(47);
  PhasePool pool(5);
  int compared = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string alphabet = i % 2 == 0 ? "acgt" : allByteValues();
    std::string source = randomText(rng, alphabet, 6000 + 1000 * i);
    std::string target = i < 4 ? randomText(rng, alphabet, 5500 + 900 * i)
                               : edited(rng, source, alphabet);
    source = "<" + source + ">";
    target = "[" + target + "]";
    SCOPED_TRACE("pair " + std::to_string(i));
    const MarkedSequence a(source);
    const MarkedSequence b(target);
    auto rowsOf = [&](const SearchSetup& on, HandedRows& rows) {
      Frontier forward;
      Frontier backward;
      return findMiddleSnake(a, 0, len(source), b, 0, len(target), forward,
                             backward, on, nullptr, std::nullopt, &rows)
          .point;
    };
    HandedRows alone;
    const SnakePoint one = rowsOf(setup(), alone);
    ProcessorBudget budget(pool.size() - 1);
    SearchSetup threaded = setup();
    threaded.phases = &pool;
    threaded.budget = &budget;
    HandedRows shared;
    ASSERT_EQ(rowsOf(threaded, shared), one);
    for (const KeptRows HandedRows::*side :
         {&HandedRows::forward, &HandedRows::backward}) {
      const KeptRows& want = alone.*side;
      const KeptRows& got = shared.*side;
      EXPECT_EQ(got.corner, want.corner);
      ASSERT_EQ(got.rows.size(), want.rows.size());
      for (std::size_t r = 0; r < want.rows.size(); ++r) {
        EXPECT_EQ(got.rows[r].distance, want.rows[r].distance);
        EXPECT_EQ(got.rows[r].lo, want.rows[r].lo);
        EXPECT_EQ(got.rows[r].x, want.rows[r].x) << "row " << r;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 40);
}

// The exact bound must skip most of the diagonals of a search whose ranges
// differ much in length, and skipping them must not change the diff.
TEST_P(EveryKernel, ExactBoundsSkipDiagonalsOfRangesApartInLength) {
  std::mt19937 rng(37);
  const std::vector<std::string> words = {
      "the ", "of ", "a ", "license ", "program ", "you ", "and ", "\n"};
  auto text = [&](std::size_t size) {
    std::string out;
    while (out.size() < size) out += words[rng() % words.size()];
    return out;
  };
  // Ends that differ, as the search requires.
  const std::vector<Pair> pairs = {
      {"<" + text(6000) + ">", "[" + text(1500) + "]"},
      {"x" + randomText(rng, "acgt", 900) + "x",
       "y" + randomText(rng, "acgt", 4000) + "y"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.source.size()) + " against " +
                 std::to_string(p.target.size()) + " bytes");
    ASSERT_NE(p.source.front(), p.target.front());
    ASSERT_NE(p.source.back(), p.target.back());
    MarkedSequence a(p.source);
    MarkedSequence b(p.target);
    Frontier forward;
    Frontier backward;
    std::uint64_t visited[2] = {0, 0};
    SnakePoint points[2];
    for (const int bounded : {0, 1}) {
      std::atomic<std::uint64_t> counter{0};
      SearchSetup counted = setup();
      counted.visited = &counter;
      const std::optional<std::int64_t> bound =
          bounded ? std::optional<std::int64_t>{distanceOf(p.source, p.target)}
                  : std::nullopt;
      points[bounded] =
          findMiddleSnake(a, 0, len(p.source), b, 0, len(p.target), forward,
                          backward, counted, nullptr, bound)
              .point;
      visited[bounded] = counter.load();
    }
    EXPECT_EQ(points[1], points[0]);
    EXPECT_LT(visited[1] * 3, visited[0])
        << visited[1] << " diagonals with the bound, " << visited[0]
        << " without";
    // And the whole diff, bounded at the top by the edit distance.
    EXPECT_EQ(formatDiff(computeDiff(p.source, p.target, {}, sweep())),
              formatDiff(reference::computeDiff(p.source, p.target)));
  }
}

// Every part of the bisection is bounded by the exact distance its split
// gave it, so a whole diff of ranges apart in length visits far fewer
// diagonals than its first search would alone without a bound.
TEST_P(EveryKernel, BisectionOfRangesApartInLengthIsBounded) {
  std::mt19937 rng(41);
  const std::string source = randomText(rng, "ab", 5000);
  const std::string target = "x" + randomText(rng, "ab", 1200) + "y";
  std::atomic<std::uint64_t> whole{0};
  SearchSetup counted = setup();
  counted.visited = &whole;
  MarkedSequence a(source);
  MarkedSequence b(target);
  Frontier forward;
  Frontier backward;
  bisect(a, 0, len(source), b, 0, len(target), forward, backward, counted);
  EXPECT_EQ(
      marksOf(source, [&](std::size_t i) { return a.changed.test(i); }) + "|" +
          marksOf(target, [&](std::size_t i) { return b.changed.test(i); }),
      referenceMarks(source, target).source + "|" +
          referenceMarks(source, target).target);
  std::atomic<std::uint64_t> first{0};
  counted.visited = &first;
  MarkedSequence a2(source);
  MarkedSequence b2(target);
  findMiddleSnake(a2, 0, len(source), b2, 0, len(target), forward, backward,
                  counted);
  EXPECT_LT(whole.load() * 2, first.load())
      << whole.load() << " diagonals for the whole bisection, " << first.load()
      << " for its first search without a bound";
}

// ---------------------------------------------------------------------------
// Recursion depth must grow with log(D), not with D or the length. The
// diff runs on a thread with a 64 KiB stack: the engine needs under 16 KiB
// even with sanitizer-sized frames, while one frame per change (2000 and
// more here) at even 32 bytes each would overflow it and crash the suite.

struct StackRun {
  ByteView source;
  ByteView target;
  EditScript result;
};

void* runDiff(void* arg) {
  auto* run = static_cast<StackRun*>(arg);
  run->result = computeDiff(run->source, run->target);
  return nullptr;
}

EditScript diffOnSmallStack(ByteView source, ByteView target) {
  const std::size_t stackSize = std::max<std::size_t>(
      64 * 1024, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  StackRun run{source, target, {}};
  pthread_attr_t attr;
  EXPECT_EQ(pthread_attr_init(&attr), 0);
  EXPECT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, runDiff, &run);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  if (rc == 0) pthread_join(thread, nullptr);
  return std::move(run.result);
}

// Longer inputs reach the long stretches of ranks and their vector passes,
// including pseudo-text whose snakes make the frontier ragged.
TEST_P(EveryKernel, MediumPairsMatchReference) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {
      "the ", "of ", "a ", "license ", "program ", "you ", "and ", "\n"};
  auto text = [&](std::size_t n) {
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    while (out.size() < n) out += words[pick(rng)];
    return out;
  };
  for (int i = 0; i < 24; ++i) {
    std::string source;
    std::string target;
    if (i % 3 == 0) {
      source = text(1500);
      target = text(1800);
    } else if (i % 3 == 1) {
      source = randomText(rng, "acgt", 1200);
      target = randomText(rng, "acgt", 1000);
    } else {
      source = randomText(rng, allByteValues(), 2000);
      target = edited(rng, source, allByteValues());
    }
    SCOPED_TRACE("pair " + std::to_string(i));
    ASSERT_EQ(formatDiff(computeDiff(source, target, {}, sweep())),
              formatDiff(reference::computeDiff(source, target)));
  }
}

// Splitting the sweep and the bisection over threads is a matter of speed
// only: every thread count must give the single-threaded text.
TEST_P(EveryKernel, ThreadsDoNotChangeTheResult) {
  std::mt19937 rng(11);
  for (int i = 0; i < 4; ++i) {
    const std::string alphabet = i % 2 == 0 ? "acgt" : allByteValues();
    // Just over the size at which a diff starts threads.
    std::string source = randomText(rng, alphabet, 17000);
    std::string target = i < 2 ? randomText(rng, alphabet, 16000)
                               : edited(rng, source, alphabet);
    SCOPED_TRACE("pair " + std::to_string(i));
    const EditScript script = computeDiff(source, target, {}, sweep());
    const ByteString single = formatDiff(script);
    for (unsigned threads : {2u, 5u}) {
      DiffOptions options;
      options.threads = threads;
      EXPECT_EQ(formatDiff(computeDiff(source, target, options, sweep())),
                single)
          << threads << " threads";
    }
    EXPECT_EQ(applyPatch(source, script), target);
  }
}

// The first search proves ever more bytes to differ, then says exactly how
// many: the count of inserted plus deleted bytes in the script. Threads
// and the sweep must not change what it says.
void expectDifferingRisesToTheExactCount(const Sweep& sweep) {
  std::mt19937 rng(23);
  const std::vector<Pair> pairs = {
      {randomText(rng, "ab", 3000), randomText(rng, "ab", 2000)},
      {randomText(rng, allByteValues(), 17000),
       randomText(rng, allByteValues(), 17000)},
      {"abc", "abcdef"},    // no search: the rest after the prefix differs
      {"xabcy", "zabcw"}};  // a search at once
  for (const Pair& pair : pairs) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(pair.source.size()) + " bytes, " +
                   std::to_string(threads) + " threads");
      std::vector<std::pair<std::uint64_t, bool>> told;
      DiffOptions options;
      options.threads = threads;
      options.differing = [&told](std::uint64_t bytes, bool exact) {
        told.emplace_back(bytes, exact);
      };
      const EditScript script =
          computeDiff(pair.source, pair.target, options, sweep);
      std::uint64_t changed = 0;
      for (const EditOp& op : script) {
        if (op.kind == OpKind::Replace) {
          changed += op.text.size() + static_cast<std::uint64_t>(op.count);
        }
      }
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back(), std::make_pair(changed, true));
      for (std::size_t i = 0; i + 1 < told.size(); ++i) {
        EXPECT_FALSE(told[i].second) << "exact before the end, at " << i;
        EXPECT_LE(told[i].first, told[i + 1].first) << "fell at " << i;
      }
    }
  }
}

TEST_P(EveryKernel, DifferingBytesRiseToTheExactCount) {
  expectDifferingRisesToTheExactCount(sweep());
}

// Inputs that agree over stretches longer than the engine remembers make
// it reuse snakes across the levels of the bisection; a periodic input
// gives long snakes on many diagonals at once; on threads, parts share
// what is remembered. One pair of frontiers is also reused for two
// different pairs of inputs, which must not carry anything from the first
// pair over to the second.
TEST_P(EveryKernel, LongSnakesMatchReference) {
  std::mt19937 rng(5);
  auto scattered = [&](std::string s) {
    for (int e = 0; e < 12; ++e) {
      const std::size_t at =
          std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng);
      switch (e % 3) {
        case 0:
          s.insert(at, 1, 'Q');
          break;
        case 1:
          s.erase(at, 1);
          break;
        default:
          s[at] = static_cast<char>(s[at] ^ 0x55);
          break;
      }
    }
    return s;
  };
  std::string periodic;
  while (periodic.size() < 1500000) periodic += "abcdefg";
  const std::vector<std::string> sources = {
      randomText(rng, allByteValues(), 2000000), periodic};
  Frontier forward;
  Frontier backward;
  for (const std::string& source : sources) {
    const std::string target = scattered(source);
    const ByteString want = formatDiff(reference::computeDiff(source, target));
    // On five threads the parts share one memory of long runs.
    for (unsigned threads : {1u, 5u}) {
      DiffOptions options;
      options.threads = threads;
      EXPECT_EQ(formatDiff(computeDiff(source, target, options, sweep())), want)
          << threads << " threads";
    }
    MarkedSequence a(source);
    MarkedSequence b(target);
    bisect(a, 0, len(source), b, 0, len(target), forward, backward, setup());
    const Marks marks{
        marksOf(source, [&](std::size_t i) { return a.changed.test(i); }),
        marksOf(target, [&](std::size_t i) { return b.changed.test(i); })};
    EXPECT_TRUE(marks == referenceMarks(source, target));
  }
  // A search with no snake memory follows a snake longer than the ones the
  // memory keeps to its end too: here the forward search's first step
  // right runs 100,000 bytes to the point the search must return.
  const std::string run = randomText(rng, allByteValues(), 100000);
  const std::string source = "Q" + run + "Z";
  const std::string target = run + "Y";
  MarkedSequence a(source);
  MarkedSequence b(target);
  const MiddleSnake got = findMiddleSnake(a, 0, len(source), b, 0, len(target),
                                          forward, backward, setup(), nullptr);
  reference::MarkedSequence ra(source);
  reference::MarkedSequence rb(target);
  reference::FrontierArray rf = reference::makeFrontier(ra, rb);
  reference::FrontierArray rr = reference::makeFrontier(ra, rb);
  const reference::SnakePoint want = reference::findMiddleSnake(
      ra, 0, len(source), rb, 0, len(target), rf, rr);
  EXPECT_EQ(got.point, (SnakePoint{want.x, want.y}));
  EXPECT_EQ(got.total, 3);
}

TEST(DiffDepth, ChangesAllOverRunOnASmallStack) {
  std::mt19937 rng(99);
  {
    const std::string s = randomText(rng, "acgt", 4096);
    const std::string t = randomText(rng, "acgt", 4096);
    const EditScript script = diffOnSmallStack(s, t);
    EXPECT_EQ(applyPatch(s, script), t);
    EXPECT_GT(script.size(), 2000u);  // differs all over indeed
  }
  {
    const std::string s = randomText(rng, allByteValues(), 100 * 1024);
    std::string t = s;
    for (std::size_t i = 25; i < t.size(); i += 50) {
      t[i] = static_cast<char>(t[i] ^ 0x5a);
    }
    const EditScript script = diffOnSmallStack(s, t);
    EXPECT_EQ(applyPatch(s, script), t);
    // Every changed byte is one Replace of one byte over one.
    EXPECT_EQ(script.size(), 2 * (t.size() / 50) + 1);
  }
}

// ---------------------------------------------------------------------------
// Ranges with many differences for their size find their middle snakes from
// LCS columns; the points, and so the scripts, must be the search's.

Sweep columnsSweep(bool on) {
  SweepRequest request;
  request.lcsColumns = on;
  return *chooseSweep(request, kLongestInput, kLongestInput).sweep;
}

TEST(LcsColumns, DiffsMatchReference) {
  std::mt19937 rng(43);
  const Sweep sweep = columnsSweep(true);
  for (std::size_t i = 0; i < 1200; ++i) {
    const Pair p = randomPair(rng, i);
    SCOPED_TRACE("pair " + std::to_string(i) + ": " +
                 describe(p.source, p.target));
    ASSERT_EQ(diffCore(p.source, p.target, {}, sweep),
              reference::diffCore(p.source, p.target));
  }
  // Longer ones, texts among them, over several words of columns, on one
  // thread, five and nine; the last three are just over the size at which
  // a diff starts threads, so their passes run on threads: in bands, from
  // the columns the edit distance or a part's parent saved, and on the two
  // threads of a small part side by side.
  for (int i = 0; i < 12; ++i) {
    const std::string alphabet = i % 3 == 0   ? "ab"
                                 : i % 3 == 1 ? "etaoin shrdlu\n"
                                              : allByteValues();
    const bool threaded = i >= 9;
    const std::string source =
        randomText(rng, alphabet,
                   threaded ? 17000 : 3000 + 700 * static_cast<std::size_t>(i));
    const std::string target =
        i % 2 == 0 ? randomText(rng, alphabet, threaded ? 16000 : 5000)
                   : edited(rng, source, alphabet);
    SCOPED_TRACE("pair " + std::to_string(i));
    const ByteString want = formatDiff(reference::computeDiff(source, target));
    for (unsigned threads : {1u, 5u, 9u}) {
      DiffOptions options;
      options.threads = threads;
      ASSERT_EQ(formatDiff(computeDiff(source, target, options, sweep)), want)
          << threads << " threads";
    }
  }
}

// The first search's try, the edit distance and the columns between them
// still tell a count that only rises, and then the exact one.
TEST(LcsColumns, DifferingBytesRiseToTheExactCount) {
  expectDifferingRisesToTheExactCount(columnsSweep(true));
}

// The cells the searches of a whole bisection visit, the columns on or
// off; `script`, if given, gets the bisection's script.
std::uint64_t cellsVisited(const std::string& source, const std::string& target,
                           bool columns, EditScript* script = nullptr) {
  std::atomic<std::uint64_t> count{0};
  SearchSetup setup;
  setup.sweep = columnsSweep(columns);
  setup.visited = &count;
  MarkedSequence a(source);
  MarkedSequence b(target);
  Frontier forward;
  Frontier backward;
  bisect(a, 0, len(source), b, 0, len(target), forward, backward, setup);
  if (script != nullptr) *script = buildEditScript(a, b);
  return count.load();
}

// The columns do take ranges with many differences for their size: the
// searches then visit a small part of the cells they visit with every
// range swept.
TEST(LcsColumns, TakeRangesWithManyDifferences) {
  std::mt19937 rng(47);
  const std::string source = randomText(rng, "acgt", 6000);
  const std::string target = randomText(rng, "acgt", 5000);
  const std::uint64_t swept = cellsVisited(source, target, false);
  EXPECT_GT(swept, 1000000u);
  EXPECT_LT(cellsVisited(source, target, true) * 4, swept);
}

// Between unrelated inputs the first range's D is far above what a try of
// the search may reach, and the bound from the bytes shows it: the diff
// goes straight to the columns. The whole try visits some 6 million cells
// of this pair.
TEST(LcsColumns, UnrelatedInputsSkipTheTry) {
  std::mt19937 rng(48);
  const std::string source = randomText(rng, allByteValues(), 16384);
  const std::string target = randomText(rng, allByteValues(), 16384);
  EditScript script;
  EXPECT_LT(cellsVisited(source, target, true, &script), 1000000u);
  EXPECT_EQ(script, reference::diffCore(source, target));
}

// One distance of a search's steps against the rule itself, over ranges
// of longer inputs, or at their ends, that the frontier runs up to and
// past. The bytes are two letters, so snakes are short and common, and the
// bytes beyond a range, where there are any, are letters too: a step that
// compared them, or skipped a test of the bounds it needed, follows a
// snake past the range's end or reads past the buffer. The frontier lies
// along one x, a little ragged, its first sixteen ranks far more so in
// half the trials, as snakes on text leave it. One far end is put among the
// frontier's y, the other a word or so past that x (or far beyond it): the
// proof that lets ranks skip the test of the bounds is tight there.
template <typename Cell>
void stepsStopAtTheEnds(const SweepSteps<Cell>& steps) {
  std::mt19937 rng(41);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  constexpr std::int64_t kLength = 1200;
  for (int trial = 0; trial < 4000; ++trial) {
    // Buffers of their exact length, so that a read past them is one that
    // the address sanitizer sees.
    const std::string textA = randomText(rng, "ab", kLength);
    const std::string textB = randomText(rng, "ab", kLength);
    const std::vector<unsigned char> a(textA.begin(), textA.end());
    const std::vector<unsigned char> b(textB.begin(), textB.end());
    const bool forward = trial % 2 == 0;
    const std::int64_t d = uniform(20, 300);
    const std::int64_t spread =
        std::array{0, 1, 3, 12}[static_cast<std::size_t>(trial / 2 % 4)];
    const bool ragged = trial / 8 % 2 == 0;
    // The frontier of distance d - 1 as offsets from the range's corner
    // (start or end) along the side of a; rank i lies on the diagonal
    // 2i - (d - 1) off the corner's, and its offset along b is its offset
    // along a less that (forward; backward the mirror). Both are at least
    // 0 and at least the diagonal's distance from the corner's.
    const std::int64_t line = d + spread + uniform(0, 40);
    std::vector<std::int64_t> along(static_cast<std::size_t>(d));
    std::int64_t leastB = kLength;
    std::int64_t farB = 0;
    for (std::int64_t i = 0; i < d; ++i) {
      const std::int64_t k = forward ? 2 * i - (d - 1) : (d - 1) - 2 * i;
      const std::int64_t offA =
          ragged && i < 16 ? std::max<std::int64_t>(0, k) + uniform(0, 120)
                           : line - uniform(0, spread);
      along[static_cast<std::size_t>(i)] = offA;
      leastB = std::min(leastB, offA - k);
      farB = std::max(farB, offA - k);
    }
    const std::int64_t roomA = line + (trial % 3 == 0 ? 300 : uniform(6, 10));
    const std::int64_t roomB = uniform(leastB + 1, farB + 4);
    SearchRange g{};
    g.A = reinterpret_cast<const unsigned char*>(a.data());
    g.B = reinterpret_cast<const unsigned char*>(b.data());
    // The far ends at the ends of the buffers, or a byte or two before.
    if (forward) {
      g.aHi = kLength - uniform(0, 2);
      g.bHi = kLength - uniform(0, 2);
      g.aLo = g.aHi - roomA;
      g.bLo = g.bHi - roomB;
    } else {
      g.aLo = uniform(0, 2);
      g.bLo = uniform(0, 2);
      g.aHi = g.aLo + roomA;
      g.bHi = g.bLo + roomB;
    }
    g.fmid = g.aLo - g.bLo;
    g.bmid = g.aHi - g.bHi;
    g.delta = g.bmid - g.fmid;
    std::vector<Cell> prev(static_cast<std::size_t>(d));
    for (std::int64_t i = 0; i < d; ++i) {
      const std::int64_t offA = along[static_cast<std::size_t>(i)];
      prev[static_cast<std::size_t>(i)] =
          static_cast<Cell>(forward ? g.aLo + offA : g.aHi - offA);
    }
    std::vector<Cell> got(static_cast<std::size_t>(d + 1));
    (forward ? steps.forward : steps.backward)(g, d, prev.data(), got.data(), 0,
                                               d + 1);
    auto at = [&](std::int64_t r) {
      return std::int64_t{prev[static_cast<std::size_t>(r)]};
    };
    for (std::int64_t i = 0; i <= d; ++i) {
      std::int64_t x;
      if (forward) {
        x = i == 0   ? at(0)
            : i == d ? at(d - 1) + 1
                     : std::max(at(i - 1) + 1, at(i));
        std::int64_t y = x - (g.fmid - d + 2 * i);
        while (x < g.aHi && y < g.bHi &&
               a[static_cast<std::size_t>(x)] ==
                   b[static_cast<std::size_t>(y)]) {
          ++x;
          ++y;
        }
      } else {
        x = i == d   ? at(d - 1)
            : i == 0 ? at(0) - 1
                     : std::min(at(i) - 1, at(i - 1));
        std::int64_t y = x - (g.bmid - d + 2 * i);
        while (x > g.aLo && y > g.bLo &&
               a[static_cast<std::size_t>(x - 1)] ==
                   b[static_cast<std::size_t>(y - 1)]) {
          --x;
          --y;
        }
      }
      ASSERT_EQ(got[static_cast<std::size_t>(i)], x)
          << (forward ? "forward" : "backward") << " trial " << trial << " d "
          << d << " rank " << i;
    }
  }
}

TEST_P(EveryKernel, StepsStopAtTheEndsOfTheRange) {
  if (GetParam().cells == CellWidth::Bits32) {
    stepsStopAtTheEnds(sweep().steps<std::int32_t>());
  } else {
    stepsStopAtTheEnds(sweep().steps<std::int64_t>());
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         testing::ValuesIn(everyKernelAndWidth()),
                         kernelCaseName);

}  // namespace
}  // namespace tarvex
