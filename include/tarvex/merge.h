// Merging two EditScripts made against the same base.
#ifndef TARVEX_MERGE_H_
#define TARVEX_MERGE_H_

#include <cstddef>
#include <optional>

#include "tarvex/edit_script.h"

namespace tarvex {

// Carries the changes of both scripts into one. Of two overlapping changes
// the one that starts earlier in the base is taken whole and the other is
// dropped, its base bytes beyond the overlap coming through as Copy; where
// both start at the same byte, `first`'s change wins. The result is not
// compacted. Counts that would leave the signed 32-bit range saturate.
EditScript mergeDiffs(const EditScript& first, const EditScript& second);

// What merging two diff texts gave.
struct MergedText {
  // Exactly formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))):
  // a malformed text takes part as the empty script.
  ByteString text;
  // Where each text is malformed, as parseDiffChecked reports it.
  std::optional<std::size_t> firstMalformedAt;
  std::optional<std::size_t> secondMalformedAt;
};

// Merges straight from the diff texts, writing the merged text as the
// merge goes: no script is built, so memory stays at the texts and the
// output however many records they hold. The merge reads each text once
// and finds its faults on the way; only when one is malformed does it run
// again without it.
MergedText mergeDiffTexts(ByteView first, ByteView second);

}  // namespace tarvex

#endif  // TARVEX_MERGE_H_
