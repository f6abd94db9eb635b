// The last stages: marks to ops, and ops of one kind fused.
#include <algorithm>

#include "diff/core.h"

namespace tarvex {

// One pass over both mark vectors. Runs of kept pairs advance both sides
// together without emitting anything; a change region is the run of marked
// source bytes followed by the run of marked target bytes at the same place
// (once one side is used up, the whole rest of the other joins the region)
// and becomes one Replace, preceded by a Copy of the kept pairs since the
// last region. Runs are found a word of marks at a time. The first marked
// byte at or after i (and j) is kept from one run to the next, so that a
// side's long run is not scanned again after the other side's shorter one
// (an insertion in one side that the other does not have).
EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b) {
  const std::size_t lenA = a.bytes.size();
  const std::size_t lenB = b.bytes.size();
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t markA = a.changed.findNext(0, true);
  std::size_t markB = b.changed.findNext(0, true);
  std::size_t covered = 0;
  EditScript script;
  for (;;) {
    if (i < lenA && j < lenB) {
      if (markA < i) markA = a.changed.findNext(i, true);
      if (markB < j) markB = b.changed.findNext(j, true);
      const std::size_t kept = std::min(markA - i, markB - j);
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

namespace {

std::int32_t saturatingAdd(std::int32_t x, std::int32_t y) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{x} + y, INT32_MIN, INT32_MAX));
}

}  // namespace

// The core never makes two neighbours of one kind, but a script from
// elsewhere may: fuse them, and drop Replace ops that change nothing (their
// neighbours may then fuse across them). Counts of fused ops saturate at
// the ends of the 32-bit range instead of wrapping.
EditScript compactScript(const EditScript& script) {
  EditScript out;
  bool haveLast = false;
  OpKind last = OpKind::Copy;
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Replace && op.count == 0 && op.text.empty()) {
      continue;
    }
    if (haveLast && op.kind == last && op.kind == OpKind::Copy) {
      out.back().count = saturatingAdd(out.back().count, op.count);
    } else if (haveLast && op.kind == last && op.kind == OpKind::Replace) {
      out.back().text += op.text;
      out.back().count = saturatingAdd(out.back().count, op.count);
    } else {
      out.push_back(op);
    }
    haveLast = true;
    last = op.kind;
  }
  return out;
}

}  // namespace tarvex
