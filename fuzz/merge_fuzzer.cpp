// Two diff texts cut from one input: the merge must end, stay within the
// ops it was given, and write a text that reads back as the same script.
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
  const EditScript first = parseDiff(text1);
  const EditScript second = parseDiff(text2);

  const EditScript merged = mergeDiffs(first, second);
  FUZZ_CHECK(fuzz::isWellFormedScript(merged));
  // Each step emits one op and retires at least one; the tail adds the
  // leftover ops of one side at most.
  FUZZ_CHECK(merged.size() <= first.size() + second.size());
  FUZZ_CHECK(parseDiff(formatDiff(merged)) == merged);

  // Against an empty side nothing is consumed: the other comes through
  // whole when it changes anything, and not at all otherwise.
  const EditScript alone = mergeDiffs(first, EditScript{});
  FUZZ_CHECK(alone == (hasReplace(first) ? first : EditScript{}));
  const EditScript aloneSecond = mergeDiffs(EditScript{}, second);
  FUZZ_CHECK(aloneSecond == (hasReplace(second) ? second : EditScript{}));
  return 0;
}
