#include <optional>

#include "diff/workers.h"
#include "tarvex/diff.h"

namespace tarvex {

// One pass over both mark vectors. Runs of kept pairs advance both sides
// together without emitting anything; a change region is the run of marked
// source bytes followed by the run of marked target bytes at the same place
// (once one side is used up, the whole rest of the other joins the region)
// and becomes one Replace, preceded by a Copy of the kept pairs since the
// last region. Runs are found a word of marks at a time.
EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b) {
  const std::size_t lenA = a.bytes.size();
  const std::size_t lenB = b.bytes.size();
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t covered = 0;
  EditScript script;
  for (;;) {
    if (i < lenA && j < lenB) {
      const std::size_t keptA = a.changed.findNext(i, true) - i;
      const std::size_t keptB = b.changed.findNext(j, true) - j;
      const std::size_t kept = std::min(keptA, keptB);
      if (kept > 0) {
        i += kept;
        j += kept;
        continue;
      }
    }
    if (i >= lenA && j >= lenB) break;
    const std::size_t iStart = i;
    const std::size_t jStart = j;
    i = j >= lenB ? lenA : a.changed.findNext(i, false);
    j = i >= lenA ? lenB : b.changed.findNext(j, false);
    if (covered < iStart) {
      script.push_back(copyOp(static_cast<std::int32_t>(iStart - covered)));
      covered = iStart;
    }
    script.push_back(replaceOp(ByteString(b.bytes.substr(jStart, j - jStart)),
                               static_cast<std::int32_t>(i - iStart)));
    covered += i - iStart;
  }
  if (covered < lenA) {
    script.push_back(copyOp(static_cast<std::int32_t>(lenA - covered)));
  }
  return script;
}

EditScript diffCore(ByteView source, ByteView target,
                    const DiffOptions& options) {
  MarkedSequence a(source);
  MarkedSequence b(target);
  Frontier forward;
  Frontier backward;
  // Threads pay off only where a search can run long enough to be split;
  // below this no search has the diagonals to share.
  constexpr std::size_t kThreadedInput = 32768;
  std::optional<SearchWorkers> workers;
  if (options.threads > 1 && source.size() + target.size() >= kThreadedInput) {
    workers.emplace(options.threads);
  }
  bisect(a, 0, static_cast<std::int32_t>(source.size()), b, 0,
         static_cast<std::int32_t>(target.size()), forward, backward,
         workers ? &*workers : nullptr,
         options.progress ? &options.progress : nullptr);
  return buildEditScript(a, b);
}

}  // namespace tarvex
