// A slow, literal model of the differencing engine, for checking it.
//
// Every step is written out the plain way: one byte compared at a time,
// frontier arrays sized for the whole inputs and indexed by absolute offset,
// one bool per change mark, and the script built one position at a time.
// Nothing here is shared with the production engine except the value types
// of edit_script.h, so a fast engine (word compares, SIMD, threads) can be
// checked against it byte for byte: both must pick the very same longest
// common subsequence, not merely one of the same length.
#ifndef TARVEX_TESTS_DIFF_REFERENCE_DIFF_H_
#define TARVEX_TESTS_DIFF_REFERENCE_DIFF_H_

#include <cstdint>
#include <vector>

#include "tarvex/edit_script.h"

namespace tarvex::reference {

// One input of the core: its own copy of the bytes and a mark per byte; a
// set mark says the byte lies outside the chosen common subsequence.
struct MarkedSequence {
  explicit MarkedSequence(ByteView b) : bytes(b), changed(b.size(), false) {}

  ByteString bytes;
  std::vector<bool> changed;
};

struct SnakePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const SnakePoint&, const SnakePoint&) = default;
};

// Which pass found the meeting and at what distance; only for tests that
// pin down how a result came about.
struct Meeting {
  bool forward = false;
  std::int64_t distance = -1;
};

// Frontier arrays of 2 * OFF + 2 entries, OFF = total input length + 1.
using FrontierArray = std::vector<std::int64_t>;
FrontierArray makeFrontier(const MarkedSequence& a, const MarkedSequence& b);

// Both ranges non-empty, first bytes differing, last bytes differing.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           FrontierArray& forward, FrontierArray& backward,
                           Meeting* meeting = nullptr);

void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            FrontierArray& forward, FrontierArray& backward);

EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b);

EditScript diffCore(ByteView source, ByteView target);

// Fused counts are added as plain 32-bit values: give it no script whose
// fused counts leave that range.
EditScript compactScript(const EditScript& script);

EditScript computeDiff(ByteView source, ByteView target);

// Insertions plus deletions on a shortest edit path, by the textbook LCS
// table, two rows at a time.
std::int64_t editDistance(ByteView a, ByteView b);

}  // namespace tarvex::reference

#endif  // TARVEX_TESTS_DIFF_REFERENCE_DIFF_H_
