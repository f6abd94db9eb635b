// Two diff texts cut from one input: the merge must end, stay within the
// ops it was given, and write a text that reads back as the same script;
// merging straight from the texts must write that very text and report
// each side's fault as the reader does.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tarvex/diff_text.h"
#include "tarvex/merge.h"

using namespace tarvex;

namespace {

bool hasReplace(const EditScript& script) {
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Replace) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto [text1, text2] = fuzz::splitTwo(fuzz::asView(data, size));
  const CheckedScript checked1 = parseDiffChecked(text1);
  const CheckedScript checked2 = parseDiffChecked(text2);
  const EditScript& first = checked1.script;
  const EditScript& second = checked2.script;
  FUZZ_CHECK(first == parseDiff(text1));
  FUZZ_CHECK(second == parseDiff(text2));

  const EditScript merged = mergeDiffs(first, second);
  FUZZ_CHECK(fuzz::isWellFormedScript(merged));
  // Each step emits one op and retires at least one; the tail adds the
  // leftover ops of one side at most.
  FUZZ_CHECK(merged.size() <= first.size() + second.size());
  const ByteString mergedText = formatDiff(merged);
  FUZZ_CHECK(parseDiff(mergedText) == merged);

  const MergedText fromTexts = mergeDiffTexts(text1, text2);
  FUZZ_CHECK(fromTexts.text == mergedText);
  FUZZ_CHECK(fromTexts.firstMalformedAt == checked1.malformedAt);
  FUZZ_CHECK(fromTexts.secondMalformedAt == checked2.malformedAt);

  // Against an empty side nothing is consumed: the other comes through
  // whole when it changes anything, and not at all otherwise.
  const EditScript alone = mergeDiffs(first, EditScript{});
  FUZZ_CHECK(alone == (hasReplace(first) ? first : EditScript{}));
  const EditScript aloneSecond = mergeDiffs(EditScript{}, second);
  FUZZ_CHECK(aloneSecond == (hasReplace(second) ? second : EditScript{}));
  return 0;
}
