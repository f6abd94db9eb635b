// Applying an EditScript to a source.
#ifndef TARVEX_PATCH_H_
#define TARVEX_PATCH_H_

#include <cstddef>
#include <optional>

#include "tarvex/edit_script.h"

namespace tarvex {

// Walks the script from source position 0. Before each op, a position past
// the end of the source (or outside the signed 32-bit range) stops the walk
// and the output so far is the result. A Copy appends up to `count` source
// bytes from the position (all that remain when count is negative, nothing
// when the position is negative); a Replace appends its text. Either then
// moves the position by its whole count. Ops of other kinds do nothing.
// `progress`, if set, hears how many output bytes are done, in large steps.
ByteString applyPatch(ByteView source, const EditScript& script,
                      const Progress& progress = {});

// What patching with a diff text gave.
struct PatchedText {
  // Exactly applyPatch(source, parseDiff(diffText)): empty when the text
  // is malformed, which reads as the empty script.
  ByteString bytes;
  // Where the text is malformed, as parseDiffChecked reports it.
  std::optional<std::size_t> malformedAt;
};

// Patches straight from the diff text: no script is built, so memory
// stays at the source, the text and the output however many records the
// text holds. Without `progress` the text is read once, the output made in
// room for the source and the text together (enough unless counts move
// back over the source); with it, or where that is not enough, twice:
// once to check it and size the output, once to write it.
PatchedText applyDiffText(ByteView source, ByteView diffText,
                          const Progress& progress = {});

}  // namespace tarvex

#endif  // TARVEX_PATCH_H_
