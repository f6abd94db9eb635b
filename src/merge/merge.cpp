#include "tarvex/merge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/huge_pages.h"
#include "format/diff_records.h"

namespace tarvex {

namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A working queue over one input, read record by record from a script or
// straight from a diff text. The merge only ever looks at and rewrites the
// front op, so a queue is a reader plus the front as it now stands; the
// input itself is never copied or changed. A front that has been
// rewritten has lost its text (it can only have become a Copy).
template <typename Records>
class Queue {
 public:
  explicit Queue(Records records) : records_(records) { pop(); }

  bool empty() const { return empty_; }
  OpKind kind() const { return front_.kind; }
  std::int32_t count() const { return front_.count; }

  void setFront(OpKind kind, std::int32_t count) {
    front_.kind = kind;
    front_.count = count;
    rewritten_ = true;
  }

  // Hands the front op as it now stands to `out`.
  template <typename Out>
  void emitFront(Out& out) const {
    out.add(front_.kind, front_.count, rewritten_ ? ByteView{} : front_.text);
  }

  void pop() {
    rewritten_ = false;
    empty_ = !records_.next(front_);
  }

  // Records just behind the front that repeat it, when it is a Copy of
  // `count`; see DiffRecordReader.
  std::size_t repeatsAhead(std::int32_t count, std::size_t most) const {
    return records_.repeatsAhead(count, most);
  }
  void skipRepeats(std::size_t n) { records_.skipRepeats(n); }

  // Copy records of one digit just behind the front; see DiffRecordReader.
  std::size_t digitCopiesAhead(std::uint8_t* counts, std::size_t most) const {
    return records_.digitCopiesAhead(counts, most);
  }
  void skipDigitCopies(std::size_t n) { records_.skipDigitCopies(n); }
  void skipAllDigitCopies() { records_.skipAllDigitCopies(); }

  // Where the input stands; once the queue is empty, read to its end.
  const Records& records() const { return records_; }

 private:
  Records records_;
  detail::DiffRecord front_;
  bool rewritten_ = false;
  bool empty_ = false;
};

// Drops one exhausted Copy from the front, as the step after every pass.
template <typename Records>
void dropSpentCopy(Queue<Records>& queue) {
  if (!queue.empty() && queue.kind() == OpKind::Copy && queue.count() == 0) {
    queue.pop();
  }
}

// The winning op covers `covered` base bytes: remove that much from the
// front of the other queue. A front op reaching beyond it keeps its
// uncovered rest as a Copy.
template <typename Records>
void consume(Queue<Records>& other, std::int64_t covered) {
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

// After a pass over two Copy fronts that emitted a Copy of `m`: where the
// passes to come would only repeat it, makes them all at once. A front
// now spent is popped next, and if the records behind it are Copy ops of
// `m` again, each of them meets either another spent front of `m` (both
// fronts were `m`: each pair is one more Copy of `m`, both popped) or,
// where `m` is 0, the other front still standing, which a Copy of 0 leaves
// as it is. So a run of such records, as long as it lasts on every spent
// side, is that many Copy ops of `m` out, and the fronts stand as after
// the first pass. Texts of nothing but "b:0:" merge at the speed of a
// memory scan this way instead of at a pass per record. Returns whether
// it made any.
template <typename Records, typename Out>
bool repeatCopies(Queue<Records>& q1, Queue<Records>& q2, std::int32_t m,
                  Out& out) {
  const bool spent1 = q1.count() == 0;
  const bool spent2 = q2.count() == 0;
  if (spent1 && spent2) {
    // Both runs are looked at in growing steps, so that neither is
    // scanned much beyond where the other ends: a long run met again and
    // again by short ones would otherwise be scanned whole every time.
    for (std::size_t step = 16, made = 0;; step *= 2) {
      const std::size_t n = q2.repeatsAhead(m, q1.repeatsAhead(m, step));
      q1.skipRepeats(n);
      q2.skipRepeats(n);
      out.addCopies(m, n);
      made += n;
      if (n < step) return made != 0;
    }
  }
  if (m == 0) {
    // A pass of two Copy fronts that emits 0 spends one of them, whose
    // run is then taken whole.
    Queue<Records>& spent = spent1 ? q1 : q2;
    const std::size_t n = spent.repeatsAhead(0, SIZE_MAX);
    spent.skipRepeats(n);
    out.addCopies(0, n);
    return n != 0;
  }
  return false;
}

// Two Copy fronts of 0 to 9 with Copy records of one digit behind both:
// makes the passes over them in a loop of its own, on the counts of up to
// 64 records of each side at a time, found by a scan (each record is four
// bytes, so none waits for the one before to be read). A pass emits the
// smaller front m, takes m from both and pops each front that is spent, at
// most one a side, which the clean-up after every pass does too; m is a
// digit, and so are the fronts it leaves. The loop stops once either
// front is the last such record of its side, and leaves the fronts as
// they stand, unpassed, for the general pass to take on. A text of Copy
// ops of a few bytes in any order merges this way at a few nanoseconds a
// pass instead of a read of each record in turn. Runs of one record go to
// repeatCopies first, which makes them faster still.
void mergeDigitCopies(Queue<detail::DiffRecordReader>& q1,
                      Queue<detail::DiffRecordReader>& q2,
                      detail::RecordWriter& out) {
  std::int32_t a = q1.count();
  std::int32_t b = q2.count();
  if (a < 0 || a > 9 || b < 0 || b > 9) return;
  constexpr std::size_t kMost = 64;
  std::uint8_t ahead1[kMost];
  std::uint8_t ahead2[kMost];
  std::size_t n1 = q1.digitCopiesAhead(ahead1, kMost);
  if (n1 == 0) return;
  std::size_t n2 = q2.digitCopiesAhead(ahead2, kMost);
  if (n2 == 0) return;
  std::size_t i1 = 0;
  std::size_t i2 = 0;
  for (;;) {
    // Every pass pops at least one front, so a fill of both sides makes
    // at most 2 * kMost passes, each a record of four bytes.
    char* const records = out.room(4 * 2 * kMost);
    std::size_t k = 0;
    while (i1 < n1 && i2 < n2) {
      // Without branches, since which side is spent is as good as random:
      // the smaller front is spent (both when they are equal), and the
      // other keeps the difference.
      const std::int32_t pop1 = -static_cast<std::int32_t>(a <= b);
      const std::int32_t pop2 = -static_cast<std::int32_t>(b <= a);
      const std::int32_t m = (a & pop1) | (b & ~pop1);
      const char record[4] = {'b', ':', static_cast<char>('0' + m), ':'};
      std::memcpy(records + 4 * k++, record, 4);
      const std::int32_t next1 = ((a - b) & ~pop1) | (ahead1[i1] & pop1);
      b = ((b - a) & ~pop2) | (ahead2[i2] & pop2);
      a = next1;
      i1 += static_cast<std::size_t>(pop1 & 1);
      i2 += static_cast<std::size_t>(pop2 & 1);
    }
    out.added(4 * k);
    if (i1 == n1) {
      q1.skipDigitCopies(n1);
      i1 = 0;
      n1 = q1.digitCopiesAhead(ahead1, kMost);
    }
    if (i2 == n2) {
      q2.skipDigitCopies(n2);
      i2 = 0;
      n2 = q2.digitCopiesAhead(ahead2, kMost);
    }
    if (n1 == 0 || n2 == 0) break;
  }
  q1.skipDigitCopies(i1);
  q2.skipDigitCopies(i2);
  q1.setFront(OpKind::Copy, a);
  q2.setFront(OpKind::Copy, b);
}

// Walks both inputs in step over the shared base. Each pass removes at
// least one op (a Copy pass leaves the smaller front at 0 for the clean-up;
// a change pass removes the winner), so the merge ends after at most as
// many passes as the inputs have ops, whatever their counts. Every op of
// both inputs is read, so the readers it returns stand at their ends, or
// at the records they could not read.
template <typename Records, typename Out>
std::pair<Records, Records> merge(Records first, Records second, Out& out) {
  Queue<Records> q1(first);
  Queue<Records> q2(second);
  while (!q1.empty() && !q2.empty()) {
    if (q1.kind() == OpKind::Copy && q2.kind() == OpKind::Copy) {
      const std::int32_t m = std::min(q1.count(), q2.count());
      out.add(OpKind::Copy, m, {});
      q1.setFront(OpKind::Copy,
                  saturate(std::int64_t{q1.count()} - std::int64_t{m}));
      q2.setFront(OpKind::Copy,
                  saturate(std::int64_t{q2.count()} - std::int64_t{m}));
      if (!repeatCopies(q1, q2, m, out)) {
        dropSpentCopy(q1);
        dropSpentCopy(q2);
        // The fronts it leaves have not been passed yet: no clean-up.
        if (!q1.empty() && !q2.empty() && q1.kind() == OpKind::Copy &&
            q2.kind() == OpKind::Copy) {
          // Only texts have such records to look ahead at.
          if constexpr (std::is_same_v<Records, detail::DiffRecordReader>) {
            mergeDigitCopies(q1, q2, out.writer);
          }
        }
        continue;
      }
    } else {
      // Where both fronts are Replace the first input's wins; the second's
      // is taken only against a Copy (or an op of an unknown kind).
      const bool firstWins = q1.kind() == OpKind::Replace;
      Queue<Records>& winner = firstWins ? q1 : q2;
      Queue<Records>& loser = firstWins ? q2 : q1;
      const std::int32_t covered = winner.count();
      winner.emitFront(out);
      winner.pop();
      consume(loser, covered);
    }
    dropSpentCopy(q1);
    dropSpentCopy(q2);
  }
  // Whatever one input has left past the other's end goes through only if
  // it still changes something.
  Queue<Records>& rest = q1.empty() ? q2 : q1;
  Queue<Records> probe = rest;
  while (!probe.empty() && probe.kind() != OpKind::Replace) {
    probe.skipAllDigitCopies();  // Copy records too
    probe.pop();
  }
  if (probe.empty()) {
    rest = probe;  // dropped, but read to its end for the caller
  } else {
    for (; !rest.empty(); rest.pop()) rest.emitFront(out);
  }
  return {q1.records(), q2.records()};
}

struct ScriptOut {
  EditScript& script;
  // Made in place: most ops are Copy ops, whose text is empty.
  void add(OpKind kind, std::int32_t count, ByteView text) {
    EditOp& op = script.emplace_back();
    op.kind = kind;
    op.count = count;
    if (!text.empty()) op.text.assign(text);
  }
  void addCopies(std::int32_t count, std::size_t n) {
    script.insert(script.end(), n, EditOp{OpKind::Copy, {}, count});
  }
};

// Writes each op as its record as it comes, which is formatDiff of the
// merged script without the script.
struct TextOut {
  detail::RecordWriter writer;
  void add(OpKind kind, std::int32_t count, ByteView bytes) {
    writer.add(kind, count, bytes);
  }
  void addCopies(std::int32_t count, std::size_t n) {
    writer.addCopies(count, n);
  }
};

// Returns the readers as the merge left them.
std::pair<detail::DiffRecordReader, detail::DiffRecordReader> mergeTexts(
    ByteView first, ByteView second, ByteString& text) {
  text.clear();
  // Each output record stands for at least one input record and is written
  // the way the tool writes, so for texts the tool made this is enough; an
  // output that needs more (hand-written "b::" becomes "b:0:") regrows.
  text.reserve(first.size() + second.size());
  detail::adviseHugePages(text.data(), text.capacity());
  TextOut out{detail::RecordWriter(text)};
  const auto ends = merge(detail::DiffRecordReader(first),
                          detail::DiffRecordReader(second), out);
  out.writer.flush();
  return ends;
}

}  // namespace

EditScript mergeDiffs(const EditScript& first, const EditScript& second) {
  EditScript script;
  // Every pass emits one op and removes at least one, so this is enough.
  script.reserve(first.size() + second.size());
  detail::adviseHugePages(script.data(), script.capacity() * sizeof(EditOp));
  ScriptOut out{script};
  merge(detail::ScriptRecords(first), detail::ScriptRecords(second), out);
  return script;
}

// The merge reads both texts to their ends, so it finds any fault itself.
// A malformed text is the empty script, as parseDiff reads it: then the
// merge runs again without it.
MergedText mergeDiffTexts(ByteView first, ByteView second) {
  MergedText result;
  const auto [firstEnd, secondEnd] = mergeTexts(first, second, result.text);
  if (!firstEnd.malformed() && !secondEnd.malformed()) return result;
  if (firstEnd.malformed()) {
    result.firstMalformedAt = firstEnd.offset();
    first = {};
  }
  if (secondEnd.malformed()) {
    result.secondMalformedAt = secondEnd.offset();
    second = {};
  }
  mergeTexts(first, second, result.text);
  return result;
}

}  // namespace tarvex
