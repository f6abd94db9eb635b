// Applying an EditScript to a source.
#ifndef TARVEX_PATCH_H_
#define TARVEX_PATCH_H_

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

}  // namespace tarvex

#endif  // TARVEX_PATCH_H_
