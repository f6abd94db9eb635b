// The diff text: the one stored form of an EditScript.
//
// A flat run of records with nothing before, between or after them:
//   Copy     "b:" count ":"
//   Replace  "a:" count ":" length ":" text ":"
// A Replace's text is raw bytes delimited by its length, so it needs no
// escaping and may hold colons, line breaks and NUL.
#ifndef TARVEX_DIFF_TEXT_H_
#define TARVEX_DIFF_TEXT_H_

#include <cstdint>

#include "tarvex/edit_script.h"

namespace tarvex {

// The decimal text of `value`, exactly as printf's "%d" writes it.
ByteString formatDecimal(std::int32_t value);

// Writes every Copy and Replace of `script` as a record; ops of any other
// kind are skipped and a Copy's text is never written.
ByteString formatDiff(const EditScript& script);

// Reads a whole diff text. Any malformation anywhere (a bad tag, a missing
// colon, a record cut short, a trailing byte) yields an empty script, with
// no message: a caller cannot tell a malformed text from an empty one.
EditScript parseDiff(ByteView text);

}  // namespace tarvex

#endif  // TARVEX_DIFF_TEXT_H_
