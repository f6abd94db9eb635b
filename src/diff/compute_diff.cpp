#include <algorithm>

#include "diff/match.h"
#include "tarvex/diff.h"

namespace tarvex {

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

// Identical inputs are answered without the core. Otherwise the common
// prefix and suffix are cut off first (the suffix never overlapping the
// prefix), so the quadratic-in-D search only sees the differing middle.
// Inputs must be shorter than 2^31 bytes, as the diff text's counts are.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options) {
  const auto shorter =
      static_cast<std::int64_t>(std::min(source.size(), target.size()));
  const auto prefix = static_cast<std::size_t>(
      detail::matchForward(source.data(), target.data(), shorter));
  if (source.size() == target.size() && prefix == source.size()) {
    return {copyOp(static_cast<std::int32_t>(source.size()))};
  }
  const std::uint64_t wholeSize = source.size() + target.size();
  EditScript result;
  if (prefix > 0) result.push_back(copyOp(static_cast<std::int32_t>(prefix)));
  source.remove_prefix(prefix);
  target.remove_prefix(prefix);
  std::size_t suffix = 0;
  if (!source.empty() && !target.empty()) {
    suffix = static_cast<std::size_t>(detail::matchBackward(
        source.data() + source.size(), target.data() + target.size(),
        static_cast<std::int64_t>(std::min(source.size(), target.size()))));
  }
  source.remove_suffix(suffix);
  target.remove_suffix(suffix);
  // The core counts what it settles out of its own, trimmed inputs; the
  // caller hears it out of both whole inputs, the trimmed ends settled.
  DiffOptions core = options;
  if (options.progress) {
    options.progress(2 * (prefix + suffix), wholeSize);
    core.progress = [&options, wholeSize](std::uint64_t done, std::uint64_t) {
      options.progress(done, wholeSize);
    };
  }
  for (EditOp& op : compactScript(diffCore(source, target, core))) {
    result.push_back(std::move(op));
  }
  if (suffix > 0) result.push_back(copyOp(static_cast<std::int32_t>(suffix)));
  return result;
}

}  // namespace tarvex
