#include "tarvex/merge.h"

#include <algorithm>
#include <cstdint>

#include "common/huge_pages.h"

namespace tarvex {

namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A working queue over one input script. The merge only ever looks at and
// rewrites the front op, so a queue is an index into the script plus the
// front's current kind and count; the input itself is never copied or
// changed. A front that has been rewritten has lost its text (it can only
// have become a Copy).
class Queue {
 public:
  explicit Queue(const EditScript& script) : script_(script) { load(); }

  bool empty() const { return index_ == script_.size(); }
  OpKind kind() const { return kind_; }
  std::int32_t count() const { return count_; }

  void setFront(OpKind kind, std::int32_t count) {
    kind_ = kind;
    count_ = count;
    rewritten_ = true;
  }

  // Appends the front op as it now stands to `out`.
  void emitFront(EditScript& out) const {
    if (rewritten_) {
      out.push_back({kind_, {}, count_});
    } else {
      out.push_back(script_[index_]);
    }
  }

  void pop() {
    ++index_;
    load();
  }

 private:
  void load() {
    rewritten_ = false;
    if (empty()) return;
    kind_ = script_[index_].kind;
    count_ = script_[index_].count;
  }

  const EditScript& script_;
  std::size_t index_ = 0;
  OpKind kind_ = OpKind::Copy;
  std::int32_t count_ = 0;
  bool rewritten_ = false;
};

// Drops one exhausted Copy from the front, as the step after every pass.
void dropSpentCopy(Queue& queue) {
  if (!queue.empty() && queue.kind() == OpKind::Copy && queue.count() == 0) {
    queue.pop();
  }
}

// The winning op covers `covered` base bytes: remove that much from the
// front of the other queue. A front op reaching beyond it keeps its
// uncovered rest as a Copy.
void consume(Queue& other, std::int64_t covered) {
  while (covered != 0 && !other.empty()) {
    const std::int64_t front = other.count();
    if (covered < front) {
      other.setFront(OpKind::Copy, saturate(front - covered));
      return;
    }
    other.pop();
    // At most one op's count per pass, so this stays far inside 64 bits.
    covered -= front;
  }
}

}  // namespace

// Walks both scripts in step over the shared base. Each pass removes at
// least one op (a Copy pass leaves the smaller front at 0 for the clean-up;
// a change pass removes the winner), so the merge ends after at most as
// many passes as the scripts have ops, whatever their counts.
EditScript mergeDiffs(const EditScript& first, const EditScript& second) {
  Queue q1(first);
  Queue q2(second);
  EditScript out;
  // Every pass emits one op and removes at least one, so this is enough.
  out.reserve(first.size() + second.size());
  detail::adviseHugePages(out.data(), out.capacity() * sizeof(EditOp));
  while (!q1.empty() && !q2.empty()) {
    if (q1.kind() == OpKind::Copy && q2.kind() == OpKind::Copy) {
      const std::int32_t m = std::min(q1.count(), q2.count());
      out.push_back(copyOp(m));
      q1.setFront(OpKind::Copy,
                  saturate(std::int64_t{q1.count()} - std::int64_t{m}));
      q2.setFront(OpKind::Copy,
                  saturate(std::int64_t{q2.count()} - std::int64_t{m}));
    } else {
      // Where both fronts are Replace the first script's wins; the second's
      // is taken only against a Copy (or an op of an unknown kind).
      const bool firstWins = q1.kind() == OpKind::Replace;
      Queue& winner = firstWins ? q1 : q2;
      Queue& loser = firstWins ? q2 : q1;
      const std::int32_t covered = winner.count();
      winner.emitFront(out);
      winner.pop();
      consume(loser, covered);
    }
    dropSpentCopy(q1);
    dropSpentCopy(q2);
  }
  // Whatever one script has left past the other's end goes through only if
  // it still changes something.
  Queue& rest = q1.empty() ? q2 : q1;
  bool hasChange = false;
  for (Queue probe = rest; !probe.empty(); probe.pop()) {
    if (probe.kind() == OpKind::Replace) {
      hasChange = true;
      break;
    }
  }
  if (hasChange) {
    for (; !rest.empty(); rest.pop()) rest.emitFront(out);
  }
  return out;
}

}  // namespace tarvex
