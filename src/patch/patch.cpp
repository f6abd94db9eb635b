#include "tarvex/patch.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/huge_pages.h"
#include "format/diff_records.h"

namespace tarvex {

namespace {

// The rules of the walk, shared by the sizing pass and the copying pass,
// and by scripts and texts, so that none of them can disagree.
// `emit(pointer, length)` receives each piece. Stops at the op before
// which the position has left the source, leaving `records` there.
template <typename Records, typename Emit>
void walk(ByteView source, Records& records, Emit&& emit) {
  const std::int64_t length = static_cast<std::int64_t>(source.size());
  // Where records taken at once must end: inside the source and the
  // 32-bit range, so each would have passed the loop's test.
  const std::int64_t limit = std::min<std::int64_t>(length, INT32_MAX);
  // 64 bits: a 32-bit position could overflow after a few large counts.
  std::int64_t position = 0;
  detail::DiffRecord op;
  while (position <= length && position <= INT32_MAX && position >= INT32_MIN &&
         records.next(op)) {
    if (op.kind == OpKind::Copy) {
      if (position >= 0) {
        const std::int64_t remaining = length - position;
        // A negative count reads as "more than remains".
        const std::int64_t take =
            op.count < 0 ? remaining
                         : std::min<std::int64_t>(op.count, remaining);
        if (take > 0) {
          emit(source.data() + position, static_cast<std::uint64_t>(take));
        }
      }
      position += op.count;
      if (op.count >= 0 && position >= 0) {
        // The records just behind that repeat this Copy, as many as end
        // inside both the source and the 32-bit range, would each pass
        // the loop's test and copy all of their count on from where the
        // last one stopped: one piece of all of them together.
        const std::int64_t room = limit - position;
        // A count of at least 1 takes at most `room` records; the exact
        // bound needs a division, left for the rare run that reaches it.
        std::size_t n = records.repeatsAhead(
            op.count, room < 0        ? 0
                      : op.count == 0 ? SIZE_MAX  // a spent Copy never moves
                                      : static_cast<std::size_t>(room));
        if (n != 0) {
          if (static_cast<std::int64_t>(n) * op.count > room) {
            n = static_cast<std::size_t>(room / op.count);
          }
          records.skipRepeats(n);
          const std::int64_t covered = static_cast<std::int64_t>(n) * op.count;
          if (covered > 0) {
            emit(source.data() + position, static_cast<std::uint64_t>(covered));
          }
          position += covered;
        }
        // Then the Copy records of one digit just behind, in any mix of
        // counts, as many as end inside both bounds: the same argument,
        // with each record's count in place of the repeated one.
        const std::int64_t left = limit - position;
        std::int64_t sum = 0;
        const std::size_t k =
            left < 0 ? 0 : records.digitCopiesAhead(left, sum);
        if (k != 0) {
          records.skipDigitCopies(k);
          if (sum > 0) {
            emit(source.data() + position, static_cast<std::uint64_t>(sum));
          }
          position += sum;
        }
      }
    } else if (op.kind == OpKind::Replace) {
      if (!op.text.empty()) emit(op.text.data(), op.text.size());
      position += op.count;
    }
  }
}

template <typename Records>
std::uint64_t patchedSize(ByteView source, Records& records) {
  std::uint64_t total = 0;
  walk(source, records, [&](const char*, std::uint64_t n) { total += n; });
  return total;
}

// The output is allocated once, at the size the sizing pass found. A
// script whose negative counts replay the source over and over then fails
// that one allocation up front (memory exhaustion surfaces as
// std::bad_alloc) instead of growing until the system runs out of memory
// part way.
template <typename Records>
ByteString patchInto(ByteView source, Records records, std::uint64_t total,
                     const Progress& progress) {
  ByteString out;
  out.reserve(total);
  detail::adviseHugePages(out.data(), out.capacity());
  constexpr std::uint64_t kStep = std::uint64_t{1} << 24;
  std::uint64_t told = 0;
  walk(source, records, [&](const char* p, std::uint64_t n) {
    out.append(p, n);
    if (progress && out.size() - told >= kStep) {
      progress(out.size() - told, total);
      told = out.size();
    }
  });
  return out;
}

// Without a progress report, which needs the total up front, the patch is
// first tried in one pass into room for the source and the text together.
// That is enough unless counts move the position back and replay the
// source (each byte of the text is at most one Replace's, and a walk
// that only moves on copies each source byte at most once); a patch that
// would need more is abandoned and made in two passes instead.
std::optional<ByteString> patchInOnePass(ByteView source,
                                         detail::DiffRecordReader& records,
                                         std::size_t room) {
  ByteString out;
  out.reserve(room);
  detail::adviseHugePages(out.data(), out.capacity());
  bool fits = true;
  walk(source, records, [&](const char* p, std::uint64_t n) {
    if (n > room - out.size()) fits = false;
    if (fits) out.append(p, n);
  });
  if (!fits) return std::nullopt;
  return out;
}

// Reads the records the walk left unread; gives the offset of the one that
// cannot be read, if any.
std::optional<std::size_t> faultInRest(detail::DiffRecordReader& records) {
  for (detail::DiffRecord unused; records.next(unused);) {
    records.skipAllDigitCopies();
  }
  if (records.malformed()) return records.offset();
  return std::nullopt;
}

}  // namespace

// Two passes: the first only adds up the output's size.
ByteString applyPatch(ByteView source, const EditScript& script,
                      const Progress& progress) {
  detail::ScriptRecords sizing(script);
  const std::uint64_t total = patchedSize(source, sizing);
  return patchInto(source, detail::ScriptRecords(script), total, progress);
}

// The first pass, one-pass patch or sizing, reads the records the patch
// uses and then the rest to the end, so it is also the check that the text
// is well formed.
PatchedText applyDiffText(ByteView source, ByteView diffText,
                          const Progress& progress) {
  if (!progress) {
    detail::DiffRecordReader records(diffText);
    std::optional<ByteString> out =
        patchInOnePass(source, records, source.size() + diffText.size());
    if (const auto fault = faultInRest(records)) return {{}, fault};
    if (out) return {std::move(*out), std::nullopt};
  }
  detail::DiffRecordReader sizing(diffText);
  const std::uint64_t total = patchedSize(source, sizing);
  if (const auto fault = faultInRest(sizing)) return {{}, fault};
  return {
      patchInto(source, detail::DiffRecordReader(diffText), total, progress),
      std::nullopt};
}

}  // namespace tarvex
