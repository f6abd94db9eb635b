// A source and a diff text cut from one input: applyPatch must agree byte
// for byte with a plain model of the patch rules kept here, apart from the
// engine, and patching straight from the text must give the same bytes
// and report the fault the reader reports.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "tarvex/diff_text.h"
#include "tarvex/patch.h"

using namespace tarvex;

namespace {

// Negative counts can replay the source many times; bigger outputs only
// slow the run down without reaching new code.
constexpr std::size_t kOutputCap = std::size_t{1} << 20;

// The rules written out as plainly as possible, with a 64-bit position so
// no sum of counts can wrap. Gives nothing when the output would pass the
// cap.
std::optional<ByteString> modelPatch(ByteView source,
                                     const EditScript& script) {
  const std::int64_t length = static_cast<std::int64_t>(source.size());
  std::int64_t position = 0;
  ByteString out;
  for (const EditOp& op : script) {
    if (position > length) break;
    if (position > INT32_MAX || position < INT32_MIN) break;
    if (op.kind == OpKind::Copy) {
      if (position >= 0) {
        const std::int64_t remaining = length - position;
        std::int64_t take = remaining;
        if (op.count >= 0 && op.count < remaining) take = op.count;
        if (out.size() + static_cast<std::size_t>(take) > kOutputCap) {
          return std::nullopt;
        }
        out.append(source.substr(static_cast<std::size_t>(position),
                                 static_cast<std::size_t>(take)));
      }
      position += op.count;
    } else if (op.kind == OpKind::Replace) {
      if (out.size() + op.text.size() > kOutputCap) return std::nullopt;
      out.append(op.text);
      position += op.count;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto [source, diffText] = fuzz::splitTwo(fuzz::asView(data, size));
  const CheckedScript checked = parseDiffChecked(diffText);
  FUZZ_CHECK(checked.script == parseDiff(diffText));
  const std::optional<ByteString> expected = modelPatch(source, checked.script);
  if (!expected) return 0;
  FUZZ_CHECK(applyPatch(source, checked.script) == *expected);
  const PatchedText fromText = applyDiffText(source, diffText);
  FUZZ_CHECK(fromText.bytes == *expected);
  FUZZ_CHECK(fromText.malformedAt == checked.malformedAt);
  return 0;
}
