// The differencing engine: the exact shortest byte-level edit script.
//
// Bytes outside one longest common subsequence of source and target are
// marked by the linear-space middle-snake refinement of Myers' O(ND)
// algorithm; the marks then become alternating Copy and Replace ops. Which
// of several longest common subsequences survives is fixed by the order in
// which the search visits diagonals, so the output is fully determined.
#ifndef TARVEX_DIFF_H_
#define TARVEX_DIFF_H_

#include <cstdint>
#include <functional>

#include "tarvex/edit_script.h"

namespace tarvex {

// How a diff may run; none of it changes the result.
struct DiffOptions {
  // Threads the search may use (the caller knows which processors it may
  // run on); small inputs stay on one thread whatever this says.
  unsigned threads = 1;
  // Told, in bytes of both inputs, as parts of them are settled.
  Progress progress;
  // Told how many bytes differ (insertions plus deletions): while the first
  // search runs, the least number it has proved so far, rising with every
  // distance it searches (`exact` false); then, once that search ends, the
  // number for the whole diff (`exact` true). May be called from another
  // thread than the caller's, never from two at once.
  std::function<void(std::uint64_t bytes, bool exact)> differing;
};

// The script that turns source into target: one Copy for identical inputs,
// else the common prefix and suffix as Copy ops around the compacted core.
// Inputs must be shorter than 2^31 bytes, as the diff text's counts are.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options = {});

// Fuses neighbouring ops of one kind and drops empty Replace ops.
EditScript compactScript(const EditScript& script);

}  // namespace tarvex

#endif  // TARVEX_DIFF_H_
