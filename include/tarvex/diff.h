// The differencing engine: the exact shortest byte-level edit script.
//
// Bytes outside one longest common subsequence of source and target are
// marked by the linear-space middle-snake refinement of Myers' O(ND)
// algorithm; the marks then become alternating Copy and Replace ops. Which
// of several longest common subsequences survives is fixed by the order in
// which the search visits diagonals, so the output is fully determined.
#ifndef TARVEX_DIFF_H_
#define TARVEX_DIFF_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "tarvex/edit_script.h"

namespace tarvex {

// One change mark per byte, packed 64 to a word. A set mark: the byte is not
// in the common subsequence (deleted from the source, inserted in the
// target). Marks are only ever set.
class ChangeMarks {
 public:
  explicit ChangeMarks(std::size_t size)
      : words_((size + 63) / 64), size_(size) {}

  std::size_t size() const { return size_; }
  bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
  void setRange(std::size_t lo, std::size_t hi);
  // The first position at or after `from` whose mark equals `value`, or
  // size() when there is none.
  std::size_t findNext(std::size_t from, bool value) const;

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_;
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
// code. One pair is made per diff and shared by every level of the
// bisection; what one search leaves in the cells means nothing to the next.
class Frontier {
 public:
  // 32-bit cells while every value of a search fits, 64-bit ones when
  // off-rectangle diagonals of inputs near 2 GiB could pass the range.
  std::vector<std::int32_t> narrow[2];
  std::vector<std::int64_t> wide[2];

  // Long runs of equal bytes this direction has already followed. Inputs
  // that differ in a few places give snakes of megabytes, and every level
  // of the bisection would otherwise compare them again. They are facts
  // about the inputs of one bisection: bisect starts them afresh and turns
  // `remembering` on for its own searches only.
  struct EqualRun {
    std::int64_t diagonal;
    std::int64_t begin;  // source positions [begin, end) on that diagonal
    std::int64_t end;
    bool closed;  // the run ends at a mismatch, not at a range bound
  };
  std::mutex runsLock;
  std::vector<EqualRun> runs;
  std::size_t nextRun = 0;
  bool remembering = false;
};

// Threads that share the diagonal sweep of long searches. Made once per
// diff; at most `threads` take part, the calling thread among them.
class SearchWorkers;

// Finds a point on a shortest edit path from (aLo, bLo) to (aHi, bHi),
// neither end point itself. Both ranges must be non-empty with differing
// first bytes and differing last bytes (bisect guarantees it). Reads the
// bytes, writes the frontiers, leaves the marks alone.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           Frontier& forward, Frontier& backward,
                           SearchWorkers* workers = nullptr);

// Marks the bytes of a[aLo, aHi) and b[bLo, bHi) that lie outside the
// longest common subsequence it chooses; any ranges, empty ones included.
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            Frontier& forward, Frontier& backward,
            SearchWorkers* workers = nullptr,
            const Progress* progress = nullptr);

// Turns the marks of a (source) and b (target) into alternating Copy and
// Replace ops whose counts sum to a's length.
EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b);

// How a diff may run; none of it changes the result.
struct DiffOptions {
  // Threads the search may use (the caller knows which processors it may
  // run on); small inputs stay on one thread whatever this says.
  unsigned threads = 1;
  // Told, in bytes of both inputs, as parts of them are settled.
  Progress progress;
};

// The script along a shortest edit path, exactly as buildEditScript makes it.
EditScript diffCore(ByteView source, ByteView target,
                    const DiffOptions& options = {});

// Fuses neighbouring ops of one kind and drops empty Replace ops.
EditScript compactScript(const EditScript& script);

// The script that turns source into target: one Copy for identical inputs,
// else the common prefix and suffix as Copy ops around the compacted core.
EditScript computeDiff(ByteView source, ByteView target,
                       const DiffOptions& options = {});

}  // namespace tarvex

#endif  // TARVEX_DIFF_H_
