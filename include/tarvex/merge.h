// Merging two EditScripts made against the same base.
#ifndef TARVEX_MERGE_H_
#define TARVEX_MERGE_H_

#include "tarvex/edit_script.h"

namespace tarvex {

// Carries the changes of both scripts into one. Of two overlapping changes
// the one that starts earlier in the base is taken whole and the other is
// dropped, its base bytes beyond the overlap coming through as Copy; where
// both start at the same byte, `first`'s change wins. The result is not
// compacted. Counts that would leave the signed 32-bit range saturate.
EditScript mergeDiffs(const EditScript& first, const EditScript& second);

}  // namespace tarvex

#endif  // TARVEX_MERGE_H_
