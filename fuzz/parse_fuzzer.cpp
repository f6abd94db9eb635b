// Any bytes as a diff text: both reader entries must agree, a reported
// fault must sit where the walk really stops, and whatever the reader
// accepts must survive a trip through the writer and back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tarvex/diff_text.h"

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const ByteView input = fuzz::asView(data, size);
  const EditScript script = parseDiff(input);
  FUZZ_CHECK(fuzz::isWellFormedScript(script));
  const CheckedScript checked = parseDiffChecked(input);
  FUZZ_CHECK(checked.script == script);
  // A text that is not empty holds at least one record when it is read
  // whole, so an empty script means a fault exactly when there are bytes.
  FUZZ_CHECK(checked.malformedAt.has_value() == (script.empty() && size > 0));
  if (checked.malformedAt) {
    const std::size_t at = *checked.malformedAt;
    FUZZ_CHECK(at < size);
    // Every record before the fault was read whole, and the record at it
    // is unreadable by itself.
    FUZZ_CHECK(!parseDiffChecked(input.substr(0, at)).malformedAt);
    FUZZ_CHECK(parseDiffChecked(input.substr(at)).malformedAt ==
               std::size_t{0});
    return 0;
  }
  if (script.empty()) return 0;

  const ByteString text = formatDiff(script);
  const EditScript again = parseDiff(text);
  FUZZ_CHECK(again == script);
  FUZZ_CHECK(formatDiff(again) == text);

  // An accepted text ends exactly at its last record's colon, so one more
  // byte of any value must spoil the whole text.
  ByteString extended(input);
  extended.push_back(static_cast<char>(size == 0 ? 0 : data[size - 1]));
  FUZZ_CHECK(parseDiff(extended).empty());
  return 0;
}
