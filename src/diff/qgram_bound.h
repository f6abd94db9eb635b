// Internal to the differencing engine: a lower bound on the number of
// differing bytes of two inputs, from the short strings they hold.
#ifndef TARVEX_DIFF_QGRAM_BOUND_H_
#define TARVEX_DIFF_QGRAM_BOUND_H_

#include <cstdint>

#include "tarvex/edit_script.h"

namespace tarvex::detail {

// At most the number of insertions and deletions on a shortest edit path
// from a to b; near it for unrelated inputs, far below it for texts of one
// language. Costs a pass over each input and a table of a few megabytes.
std::int64_t qgramLowerBound(ByteView a, ByteView b);

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_QGRAM_BOUND_H_
