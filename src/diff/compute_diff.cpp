// The entry point: identical inputs, the common ends, and the core between.
#include <algorithm>

#include "diff/core.h"
#include "diff/match.h"
#include "tarvex/diff.h"

namespace tarvex {

// The kernel and the cell width are chosen here, once per diff, from the
// CPU and the sizes of the inputs.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options) {
  const SweepChoice choice = chooseSweep({}, source.size(), target.size());
  return computeDiff(source, target, options, *choice.sweep);
}

// Identical inputs are answered without the core. Otherwise the common
// prefix and suffix are cut off first (the suffix never overlapping the
// prefix), so the quadratic-in-D search only sees the differing middle.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options, const Sweep& sweep) {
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
  for (EditOp& op : compactScript(diffCore(source, target, core, sweep))) {
    result.push_back(std::move(op));
  }
  if (suffix > 0) result.push_back(copyOp(static_cast<std::int32_t>(suffix)));
  return result;
}

}  // namespace tarvex
