// Internal to the differencing engine: its core, stage by stage.
//
// computeDiff (compute_diff.cpp) trims the common ends and calls diffCore
// (bisect.cpp), which wraps both inputs in MarkedSequences and has bisect
// mark every byte outside one longest common subsequence, splitting the
// ranges at points that findMiddleSnake (middle_snake.cpp) finds with the
// sweep kernels (sweep.h); buildEditScript and compactScript
// (edit_script_build.cpp) turn the marks into ops.
#ifndef TARVEX_DIFF_CORE_H_
#define TARVEX_DIFF_CORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "diff/sweep.h"
#include "tarvex/diff.h"
#include "tarvex/edit_script.h"

namespace tarvex {

class PhasePool;
class ProcessorBudget;
class SnakeMemory;

// One change mark per byte, packed 64 to a word. A set mark: the byte is not
// in the common subsequence (deleted from the source, inserted in the
// target). Marks are only ever set.
class ChangeMarks {
 public:
  explicit ChangeMarks(std::size_t size);

  std::size_t size() const { return size_; }
  bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
  // Safe while other threads set marks of ranges that do not overlap.
  void setRange(std::size_t lo, std::size_t hi);
  // The first position at or after `from` whose mark equals `value`, or
  // size() when there is none.
  std::size_t findNext(std::size_t from, bool value) const;

 private:
  struct Free {
    void operator()(std::uint64_t* words) const { std::free(words); }
  };
  std::size_t count_;  // words
  std::size_t size_;
  std::unique_ptr<std::uint64_t[], Free> words_;
};

// One input of the core: a view of its bytes (owned by the caller, never
// changed) and a mark per byte, all clear at first.
struct MarkedSequence {
  explicit MarkedSequence(ByteView b) : bytes(b), changed(b.size()) {}

  ByteView bytes;
  ChangeMarks changed;
};

// A point of the edit graph: x source bytes and y target bytes consumed.
struct SnakePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const SnakePoint&, const SnakePoint&) = default;
};

// Scratch for one direction of the search: per diagonal, the furthest x
// reached so far, for the distance being searched and the one before it.
// Entries are stored densely by their rank among the diagonals of that
// distance, so storage grows with the distance reached (O(D), never sized
// to the inputs) and a distance's diagonals sit side by side for vector
// code. A pair belongs to one thread of the bisection (and the helpers that
// share its sweeps) and serves every level it reaches: diffCore makes one
// for the calling thread, and a part run on another thread makes its own.
// What one search leaves in the cells means nothing to the next.
struct Frontier {
  std::vector<std::int32_t> cells32[2];
  std::vector<std::int64_t> cells64[2];

  template <typename Cell>
  std::vector<Cell>* cells();
};

template <>
inline std::vector<std::int32_t>* Frontier::cells<std::int32_t>() {
  return cells32;
}
template <>
inline std::vector<std::int64_t>* Frontier::cells<std::int64_t>() {
  return cells64;
}

// How the searches of one diff run. Nothing here changes a result.
struct SearchSetup {
  Sweep sweep;
  // Threads that share the sweep of long searches (null: none).
  PhasePool* phases = nullptr;
  // Processors idle enough to take whole parts of the bisection (null:
  // every part runs on the calling thread).
  ProcessorBudget* budget = nullptr;
  // Processors this part of the bisection holds, its own thread among them
  // (taken from the budget, or handed on by the part it was split from):
  // its sweeps use that many, and any the budget has idle.
  unsigned held = 1;
  // Told, in bytes of both inputs, as parts of them are settled.
  const Progress* progress = nullptr;
  // Set for the first search of a diff alone: told the bytes that search
  // has proved to differ, distance by distance, and then the exact number
  // (DiffOptions::differing).
  const std::function<void(std::uint64_t, bool)>* differing = nullptr;
  // If set, counts the diagonals the searches visit (for tests and
  // benchmarks of the bounds).
  std::atomic<std::uint64_t>* visited = nullptr;
};

// What findMiddleSnake found: the point, and the insertions plus deletions
// of the shortest edit paths through it, from the range's start to the
// point (`before`) and over the whole range (`total`).
struct MiddleSnake {
  SnakePoint point;
  std::int64_t before = 0;
  std::int64_t total = 0;
};

// One distance of one direction of a search, kept for a later search from
// the same corner: the cells of ranks [lo, lo + x.size()).
struct KeptRow {
  std::int64_t distance = 0;
  std::int64_t lo = 0;
  std::vector<std::int64_t> x;
};

// A whole row (every rank) of one direction of a search without a bound:
// the full search's cells at that distance, in 32-bit cells.
struct GuideRow {
  std::int64_t distance = 0;
  std::vector<std::int32_t> x;
};

// The ranks [lo, hi) that a search which left cells out kept at one
// distance.
struct KeptBand {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};

// Rows of one direction of a search, and the corner that direction starts
// from: (aLo, bLo) forward, (aHi, bHi) backward. A later search from the
// same corner whose other direction is handed on uses guides or bands to
// leave out cells that lie on no shortest path (middle_snake.cpp). Guides,
// at increasing distances, come from the first search of a diff, which has
// no bound (in 32-bit cells; a search whose values do not fit hands none);
// bands, one for every distance from 0, from a search that left cells out.
struct KeptRows {
  SnakePoint corner{-1, -1};
  std::vector<KeptRow> rows;
  std::vector<GuideRow> guides;
  std::vector<KeptBand> bands;
};

// What a search hands on to the searches of its two parts. The part before
// the point starts where the range starts, so its forward search is the
// range's forward search over a smaller rectangle; the part after the point
// ends where the range ends, and shares the backward search likewise. With
// the range's exact number of differing bytes every search stops at a
// distance that number fixes, so a search can keep, at the distances its
// parts will stop at, the rows they would compute again.
//
// In: rows an earlier search handed on, for a range with this start
// (forward) or this end (backward). Out: rows for the part before the
// point (forward) and for the part after it (backward).
struct HandedRows {
  KeptRows forward;
  KeptRows backward;
};

// Finds a point on a shortest edit path from (aLo, bLo) to (aHi, bHi),
// neither end point itself. Both ranges must be non-empty with differing
// first bytes and differing last bytes (bisect guarantees it). Reads the
// bytes, writes the frontiers, leaves the marks alone. `memory`, if given,
// holds long snakes that earlier searches on the same inputs followed.
// `bound`, if given, is thought to be at least the range's number of
// differing bytes: the search then skips the diagonals that cannot matter
// under it. It only saves time: a bound too low is found out and the range
// searched again without it, so no bound changes the result.
//
// `handed`, if given, needs a bound that is the exact number of differing
// bytes (as bisect's are): the search then uses the rows it can and
// replaces them with the ones its parts can use. A row is used only where
// every cell the search keeps lies inside its rectangle, which makes it the
// very row the search would compute.
MiddleSnake findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                            std::int32_t aHi, const MarkedSequence& b,
                            std::int32_t bLo, std::int32_t bHi,
                            Frontier& forward, Frontier& backward,
                            const SearchSetup& setup = {},
                            SnakeMemory* memory = nullptr,
                            std::optional<std::int64_t> bound = {},
                            HandedRows* handed = nullptr);

// findMiddleSnake without a bound, except that it gives up, returning
// nothing, rather than sweep a distance whose meetings would have a total
// above `cap`: a try that costs at most about cap^2 / 4 cells.
std::optional<MiddleSnake> findMiddleSnakeUpTo(
    const MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
    const MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
    Frontier& forward, Frontier& backward, const SearchSetup& setup,
    SnakeMemory* memory, std::int64_t cap, HandedRows* handed = nullptr);

// Marks the bytes of a[aLo, aHi) and b[bLo, bHi) that lie outside the
// longest common subsequence it chooses; any ranges, empty ones included.
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            Frontier& forward, Frontier& backward,
            const SearchSetup& setup = {});

// The script along a shortest edit path, exactly as buildEditScript makes
// it, swept with `sweep`.
EditScript diffCore(ByteView source, ByteView target,
                    const DiffOptions& options = {}, const Sweep& sweep = {});

// Turns the marks of a (source) and b (target) into alternating Copy and
// Replace ops whose counts sum to a's length.
EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b);

// computeDiff with a sweep chosen by the caller (chooseSweep) instead of
// for the inputs.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options, const Sweep& sweep);

}  // namespace tarvex

#endif  // TARVEX_DIFF_CORE_H_
