// Any bytes as a diff text: whatever the reader accepts must survive a trip
// through the writer and back unchanged.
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
