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

  // Where the Copy records of one digit just behind the front end; see
  // DiffRecordReader.
  std::size_t digitCopyEnds(std::uint32_t base, std::uint32_t* ends,
                            std::size_t most) const {
    return records_.digitCopyEnds(base, ends, most);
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

// One merge of mergeDigitCopies's batch: the fronts, as places in the
// lists of ends, and where the last record emitted ended.
struct DigitChain {
  std::size_t i1;
  std::size_t i2;
  std::uint32_t last;
};

// One pass of a merge of ends: emits the smaller front, from `last` to
// where it ends, at `out`, and pops each front that ends there, at most one
// a side. The pops are flags added in (no branch: which side is spent is as
// good as random), and the next pass waits only for the loads they pick.
inline void digitPass(const std::uint32_t* end1, const std::uint32_t* end2,
                      DigitChain& c, char* out) {
  const std::uint32_t e1 = end1[c.i1];
  const std::uint32_t e2 = end2[c.i2];
  const std::uint32_t m = std::min(e1, e2);
  const char record[4] = {'b', ':', static_cast<char>('0' + (m - c.last)), ':'};
  std::memcpy(out, record, 4);
  c.last = m;
  c.i1 += e1 <= e2;
  c.i2 += e2 <= e1;
}

// Two Copy fronts of 0 to 9 with Copy records of one digit behind both:
// makes the passes over them in a loop of its own, on batches of up to
// kMost records of each side, found by a scan (each record is four bytes,
// so none waits for the one before to be read). A pass emits the smaller
// front m, takes m from both and pops each front that is spent, at most
// one a side, which the clean-up after every pass does too; m is a digit,
// and so are the fronts it leaves. The loop stops once either front is the
// last such record of its side, and leaves the fronts as they stand,
// unpassed, for the general pass to take on. Runs of one record go to
// repeatCopies first, which makes them faster still.
//
// The passes go on where each record ends in the base, counted from where
// the fronts stand. A pass emits up to the nearer end and pops the sides
// that end there, so the passes are a merge of the two lists of ends in
// which equal ends are popped together, and the ends below any value v are
// all merged before any end from v on. Each pass waits for the load its
// pop picks, so a batch is merged as two merges interleaved, whose waits
// overlap: the ends below v, the smaller of the two sides' middle ends,
// and those from v on, which start where the first leaves off, the last
// end emitted being the greatest below v. v is at most an end short of
// either side's last, so the first merge ends with both of its lists,
// never at a side's last record, and the passes are those of one merge in
// turn.
void mergeDigitCopies(Queue<detail::DiffRecordReader>& q1,
                      Queue<detail::DiffRecordReader>& q2,
                      detail::RecordWriter& out) {
  std::int32_t a = q1.count();
  std::int32_t b = q2.count();
  if (a < 0 || a > 9 || b < 0 || b > 9) return;
  constexpr std::size_t kMost = 512;
  // A batch writes at most a record of four bytes for each one it reads.
  static_assert(4 * 2 * kMost <= detail::RecordWriter::kFlushAt);
  // The fronts' ends, then their records'; at most 9 + 9 * kMost.
  std::uint32_t end1[kMost + 1];
  std::uint32_t end2[kMost + 1];
  // Batches grow from 16 records: where a side has only a few digit
  // records before another kind, a batch ends after a few passes, and the
  // other side's scan beyond them was for nothing.
  for (std::size_t most = 16;; most = std::min(2 * most, kMost)) {
    end1[0] = static_cast<std::uint32_t>(a);
    const std::size_t n1 = q1.digitCopyEnds(end1[0], end1 + 1, most);
    if (n1 == 0) break;
    end2[0] = static_cast<std::uint32_t>(b);
    const std::size_t n2 = q2.digitCopyEnds(end2[0], end2 + 1, most);
    if (n2 == 0) break;
    const std::uint32_t v = std::min(end1[n1 / 2], end2[n2 / 2]);
    const std::size_t from1 =
        static_cast<std::size_t>(std::lower_bound(end1, end1 + n1, v) - end1);
    const std::size_t from2 =
        static_cast<std::size_t>(std::lower_bound(end2, end2 + n2, v) - end2);
    DigitChain below{0, 0, 0};
    DigitChain above{from1, from2,
                     std::max(from1 == 0 ? 0 : end1[from1 - 1],
                              from2 == 0 ? 0 : end2[from2 - 1])};
    // Every pass pops at least one front, so the first merge makes at most
    // as many passes as its records, both at most n1 + n2, each a record of
    // four bytes.
    char* const records = out.room(4 * 2 * kMost);
    char* const aboveRecords = records + 4 * (from1 + from2);
    std::size_t k = 0;
    // The first merge is done with both its lists, the second once either
    // front is its side's last record.
    for (; (below.i1 < from1 || below.i2 < from2) && above.i1 < n1 &&
           above.i2 < n2;
         ++k) {
      digitPass(end1, end2, below, records + 4 * k);
      digitPass(end1, end2, above, aboveRecords + 4 * k);
    }
    std::size_t kBelow = k;
    std::size_t kAbove = k;
    for (; below.i1 < from1 || below.i2 < from2; ++kBelow) {
      digitPass(end1, end2, below, records + 4 * kBelow);
    }
    for (; above.i1 < n1 && above.i2 < n2; ++kAbove) {
      digitPass(end1, end2, above, aboveRecords + 4 * kAbove);
    }
    std::memmove(records + 4 * kBelow, aboveRecords, 4 * kAbove);
    out.added(4 * (kBelow + kAbove));
    q1.skipDigitCopies(above.i1);
    q2.skipDigitCopies(above.i2);
    a = static_cast<std::int32_t>(end1[above.i1] - above.last);
    b = static_cast<std::int32_t>(end2[above.i2] - above.last);
  }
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
