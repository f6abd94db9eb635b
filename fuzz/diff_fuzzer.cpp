// Two byte strings cut from one input: the diff must patch the first into
// the second, and its edits must be as few as a longest common subsequence
// allows. The input's first byte picks the kernel and the cell width the
// diff sweeps with, among those this machine runs, and whether ranges with
// many differences may take the LCS columns, and the diff text must be
// byte for byte the one the automatic choice gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "diff/core.h"
#include "diff/sweep.h"
#include "fuzz_support.h"
#include "tarvex/diff.h"
#include "tarvex/diff_text.h"
#include "tarvex/patch.h"

using namespace tarvex;

namespace {

// Keeps each run fast; the engine's paths do not depend on size beyond this.
constexpr std::size_t kMaxInput = 2048;
// Up to this size per side the quadratic check below stays cheap.
constexpr std::size_t kMaxLcsCheck = 256;

// Every kernel and width this machine runs for inputs of the fuzzer's size,
// with and without the LCS columns.
std::vector<Sweep> runnableSweeps() {
  std::vector<Sweep> out;
  for (const KernelId kernel : kAllKernels) {
    for (const CellWidth cells : kAllCellWidths) {
      for (const bool lcsColumns : {true, false}) {
        const SweepChoice choice =
            chooseSweep({kernel, cells, lcsColumns}, kMaxInput, kMaxInput);
        if (choice.sweep) out.push_back(*choice.sweep);
      }
    }
  }
  return out;
}

// Textbook dynamic programme, one row at a time.
std::size_t lcsLength(ByteView a, ByteView b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (char x : a) {
    std::size_t diagonal = 0;  // row[j - 1] of the previous row
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::vector<Sweep> sweeps = runnableSweeps();
  if (size == 0) return 0;
  const Sweep& sweep = sweeps[data[0] % sweeps.size()];
  auto [a, b] = fuzz::splitTwo(fuzz::asView(data + 1, size - 1));
  a = a.substr(0, kMaxInput);
  b = b.substr(0, kMaxInput);

  const EditScript script = computeDiff(a, b, {}, sweep);
  FUZZ_CHECK(formatDiff(script) == formatDiff(computeDiff(a, b)));
  FUZZ_CHECK(fuzz::isWellFormedScript(script));
  FUZZ_CHECK(applyPatch(a, script) == b);
  FUZZ_CHECK(parseDiff(formatDiff(script)) == script);

  if (a == b) {
    FUZZ_CHECK(script.size() == 1);
    FUZZ_CHECK(script[0] == copyOp(static_cast<std::int32_t>(a.size())));
    return 0;
  }

  std::int64_t counted = 0;
  std::size_t deleted = 0;
  std::size_t inserted = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const EditOp& op = script[i];
    FUZZ_CHECK(op.count >= 0);
    counted += op.count;
    if (op.kind == OpKind::Copy) {
      FUZZ_CHECK(op.count > 0);
    } else {
      FUZZ_CHECK(op.count > 0 || !op.text.empty());
      deleted += static_cast<std::size_t>(op.count);
      inserted += op.text.size();
    }
    // Compaction, plus a core that starts and ends on a change, leave the
    // two kinds strictly alternating.
    if (i > 0) FUZZ_CHECK(op.kind != script[i - 1].kind);
  }
  FUZZ_CHECK(counted == static_cast<std::int64_t>(a.size()));
  // A leading Copy is exactly the common prefix.
  const bool sharedFirst = !a.empty() && !b.empty() && a[0] == b[0];
  FUZZ_CHECK((script[0].kind == OpKind::Copy) == sharedFirst);

  if (a.size() <= kMaxLcsCheck && b.size() <= kMaxLcsCheck) {
    const std::size_t lcs = lcsLength(a, b);
    FUZZ_CHECK(deleted + inserted == a.size() + b.size() - 2 * lcs);
  }
  return 0;
}
