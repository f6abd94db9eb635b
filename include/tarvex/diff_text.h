// The diff text: the one stored form of an EditScript.
//
// A flat run of records with nothing before, between or after them:
//   Copy     "b:" count ":"
//   Replace  "a:" count ":" length ":" text ":"
// A Replace's text is raw bytes delimited by its length, so it needs no
// escaping and may hold colons, line breaks and NUL.
#ifndef TARVEX_DIFF_TEXT_H_
#define TARVEX_DIFF_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarvex/edit_script.h"

namespace tarvex {

// The decimal text of `value`, exactly as printf's "%d" writes it.
ByteString formatDecimal(std::int32_t value);

// Writes every Copy and Replace of `script` as a record; ops of any other
// kind are skipped and a Copy's text is never written.
ByteString formatDiff(const EditScript& script);

// What reading a whole diff text gave. A text is malformed when some
// record cannot be read: a bad tag, a missing colon, a record cut short, a
// byte after the last record. Then `script` is empty, records before the
// fault included, and `malformedAt` is the offset of the first byte of the
// record that could not be read. The text of zero bytes is well formed: it
// is the empty script.
struct CheckedScript {
  EditScript script;
  std::optional<std::size_t> malformedAt;
};

CheckedScript parseDiffChecked(ByteView text);

// The script of parseDiffChecked alone: a malformed text yields an empty
// script, so a caller cannot tell it from an empty one. Anything that acts
// on a text it did not make itself should use parseDiffChecked.
EditScript parseDiff(ByteView text);

}  // namespace tarvex

#endif  // TARVEX_DIFF_TEXT_H_
