// Diffs, writes, reads back, patches and merges byte strings with the
// tarvex engines, checking each result. Exits 0 when every check holds and
// 1 otherwise, naming the failed checks on standard error.
#include <cstdio>
#include <string>

#include "tarvex/tarvex.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  using namespace std::string_literals;
  // Bytes, not text: NUL, colons and line breaks are ordinary.
  const tarvex::ByteString base =
      "The quick brown fox\njumps over the lazy dog.\0:end"s;
  const tarvex::ByteString ours =
      "The slow brown fox\njumps over the lazy dog.\0:end"s;
  const tarvex::ByteString theirs =
      "The quick brown fox\njumps over the lazy cat:\0\0:end"s;
  const tarvex::ByteString both =
      "The slow brown fox\njumps over the lazy cat:\0\0:end"s;

  const tarvex::EditScript script = tarvex::computeDiff(base, ours);
  const tarvex::ByteString text = tarvex::formatDiff(script);
  const tarvex::EditScript parsed = tarvex::parseDiff(text);
  check(!parsed.empty() && parsed == script,
        "the diff text does not read back as the script");
  check(tarvex::applyPatch(base, parsed) == ours,
        "patching the base with its diff does not give the new bytes");

  check(tarvex::formatDiff(tarvex::computeDiff("abcdef", "abXYZdef")) ==
            "b:2:a:1:3:XYZ:b:3:",
        "the diff of abcdef and abXYZdef is not b:2:a:1:3:XYZ:b:3:");

  const tarvex::EditScript merged =
      tarvex::mergeDiffs(script, tarvex::computeDiff(base, theirs));
  check(tarvex::applyPatch(
            base, tarvex::parseDiff(tarvex::formatDiff(merged))) == both,
        "the merge of two separate changes does not carry both");

  if (failures != 0) return 1;
  std::printf("tarvex %s: diff, format, parse, patch and merge agree\n",
              TARVEX_VERSION);
  return 0;
}
