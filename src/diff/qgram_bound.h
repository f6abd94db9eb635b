// Internal to the differencing engine: a lower bound on the number of
// differing bytes of two inputs, from the short strings they hold.
#ifndef TARVEX_DIFF_QGRAM_BOUND_H_
#define TARVEX_DIFF_QGRAM_BOUND_H_

#include <cstdint>
#include <limits>

#include "tarvex/edit_script.h"

namespace tarvex::detail {

// At most the number of insertions and deletions on a shortest edit path
// from a to b; near it for unrelated inputs, far below it for texts of one
// language. Costs a pass over each input and a table of a few megabytes.
// Where the pairs of bytes alone bound it above `enough`, the triples'
// pass (and their table) is skipped: the result is then above `enough`
// whenever the whole bound is, and no higher than it.
std::int64_t qgramLowerBound(
    ByteView a, ByteView b,
    std::int64_t enough = std::numeric_limits<std::int64_t>::max());

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_QGRAM_BOUND_H_
