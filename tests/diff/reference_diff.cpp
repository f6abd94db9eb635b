/*
 * Computes a shortest insert/delete script between two byte strings, and separately the length of
 * such a script. computeDiff strips the common ends and passes the middle to diffCore, where
 * bisect splits the ranges around points from findMiddleSnake and records its result only as
 * changed flags on the two sequences. buildEditScript then reads those flags into copy and replace
 * operations, and compactScript joins neighbours of one kind. The two frontier arrays are
 * allocated once per diff and shared by the whole recursion. editDistance uses none of this: it
 * fills a table row by row, so it can check the other path.
 */
#include "diff/reference_diff.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tarvex::reference {
namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

std::int64_t offsetFor(const MarkedSequence& a, const MarkedSequence& b) {
  return static_cast<std::int64_t>(a.bytes.size()) +
         static_cast<std::int64_t>(b.bytes.size()) + 1;
}

}  // namespace

// Sized from the whole inputs, so the same array fits every subrange bisect searches.
FrontierArray makeFrontier(const MarkedSequence& a, const MarkedSequence& b) {
  return FrontierArray(at(2 * offsetFor(a, b) + 2), 0);
}

// Searches from both corners at once, one more edit per round, until the two frontiers overlap on
// a diagonal k = x - y. Coordinates are absolute, not relative to aLo and bLo. A round reads only
// cells seeded or written earlier in the same call, so leftovers from previous calls do no harm.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           FrontierArray& forward, FrontierArray& backward,
                           Meeting* meeting) {
  const std::int64_t n = aHi - aLo;
  const std::int64_t m = bHi - bLo;
  const std::int64_t off = offsetFor(a, b);
  const std::int64_t fmid = std::int64_t{aLo} - bLo;
  const std::int64_t bmid = std::int64_t{aHi} - bHi;
  const bool odd = (n + m) % 2 != 0;
  const std::int64_t dLast = (n + m) / 2 + 1;

  // F(k) and R(k), spelled out at every use as the index they stand for.
  auto F = [&](std::int64_t k) -> std::int64_t& {
    return forward[at(off + k - fmid)];
  };
  auto R = [&](std::int64_t k) -> std::int64_t& {
    return backward[at(off + k - bmid)];
  };
  // The split point is taken from the forward frontier even when the backward pass detects the
  // meeting.
  auto found = [&](std::int64_t k, bool byForward, std::int64_t d) {
    if (meeting != nullptr) *meeting = {byForward, d};
    return SnakePoint{static_cast<std::int32_t>(F(k)),
                      static_cast<std::int32_t>(F(k) - k)};
  };

  // These seeds lie one diagonal off the start, so that round 0 takes its first branch and begins
  // exactly at the corner.
  F(fmid + 1) = aLo;
  R(bmid - 1) = aHi;
  for (std::int64_t d = 0; d <= dLast; ++d) {
    for (std::int64_t k = fmid - d; k <= fmid + d; k += 2) {
      std::int64_t x;
      if (k == fmid - d) {
        x = F(k + 1);
      } else if (k == fmid + d) {
        x = F(k - 1) + 1;
      } else {
        const std::int64_t right = F(k - 1) + 1;
        const std::int64_t down = F(k + 1);
        x = right > down ? right : down;
      }
      std::int64_t y = x - k;
      while (x < aHi && y < bHi && a.bytes[at(x)] == b.bytes[at(y)]) {
        ++x;
        ++y;
      }
      F(k) = x;
      // With n + m odd, the backward cells of round d - 1 are the ones on this parity. The range
      // test must precede R(k), which outside it may hold a stale value.
      if (odd && bmid - d < k && k < bmid + d && R(k) <= F(k)) {
        return found(k, true, d);
      }
    }
    for (std::int64_t k = bmid - d; k <= bmid + d; k += 2) {
      std::int64_t x;
      if (k == bmid + d) {
        x = R(k - 1);
      } else if (k == bmid - d) {
        x = R(k + 1) - 1;
      } else {
        const std::int64_t left = R(k + 1) - 1;
        const std::int64_t up = R(k - 1);
        x = left < up ? left : up;
      }
      std::int64_t y = x - k;
      while (x > aLo && y > bLo && a.bytes[at(x - 1)] == b.bytes[at(y - 1)]) {
        --x;
        --y;
      }
      R(k) = x;
      if (!odd && fmid - d <= k && k <= fmid + d && R(k) <= F(k)) {
        return found(k, false, d);
      }
    }
  }
  // Unreachable when the precondition holds: a meeting comes by dLast.
  return {-1, -1};
}

// Recurses on the left part and loops on the right. For "abc" and "axc", trimming leaves "b"
// against "x"; the search returns (1, 2), so the left part marks b[1] and the right part marks
// a[1].
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            FrontierArray& forward, FrontierArray& backward) {
  for (;;) {
    while (aLo < aHi && bLo < bHi && a.bytes[at(aLo)] == b.bytes[at(bLo)]) {
      ++aLo;
      ++bLo;
    }
    if (aLo < aHi && bLo < bHi) {
      while (bLo < bHi && a.bytes[at(aHi - 1)] == b.bytes[at(bHi - 1)]) {
        --aHi;
        --bHi;
        // The loop condition tests only b's range, so this stops a.bytes from being read before
        // aLo.
        if (aLo == aHi) break;
      }
    }
    if (aLo == aHi) {
      for (std::int32_t j = bLo; j < bHi; ++j) b.changed[at(j)] = true;
      return;
    }
    if (bLo == bHi) {
      for (std::int32_t i = aLo; i < aHi; ++i) a.changed[at(i)] = true;
      return;
    }
    const SnakePoint p =
        findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward);
    // The recursive call may overwrite both frontiers, since p already holds all that is needed
    // from them.
    bisect(a, aLo, p.x, b, bLo, p.y, forward, backward);
    aLo = p.x;
    bLo = p.y;
  }
}

EditScript buildEditScript(const MarkedSequence& a, const MarkedSequence& b) {
  const std::int32_t lenA = static_cast<std::int32_t>(a.bytes.size());
  const std::int32_t lenB = static_cast<std::int32_t>(b.bytes.size());
  std::int32_t i = 0;
  std::int32_t j = 0;
  // Source bytes already accounted for by emitted operations; a copy is emitted only once the next
  // change, or the end, fixes its length.
  std::int32_t covered = 0;
  EditScript script;
  for (;;) {
    if (i < lenA && !a.changed[at(i)] && j < lenB && !b.changed[at(j)]) {
      ++i;
      ++j;
      continue;
    }
    if (i >= lenA && j >= lenB) break;
    const std::int32_t iStart = i;
    const std::int32_t jStart = j;
    while (i < lenA && (j >= lenB || a.changed[at(i)])) ++i;
    while (j < lenB && (i >= lenA || b.changed[at(j)])) ++j;
    if (covered < iStart) {
      script.push_back(copyOp(iStart - covered));
      covered = iStart;
    }
    script.push_back(
        replaceOp(b.bytes.substr(at(jStart), at(j - jStart)), i - iStart));
    covered += i - iStart;
  }
  if (covered < lenA) script.push_back(copyOp(lenA - covered));
  return script;
}

EditScript diffCore(ByteView source, ByteView target) {
  MarkedSequence a(source);
  MarkedSequence b(target);
  FrontierArray forward = makeFrontier(a, b);
  FrontierArray backward = makeFrontier(a, b);
  bisect(a, 0, static_cast<std::int32_t>(a.bytes.size()), b, 0,
         static_cast<std::int32_t>(b.bytes.size()), forward, backward);
  return buildEditScript(a, b);
}

EditScript compactScript(const EditScript& script) {
  EditScript out;
  bool haveKind = false;
  OpKind kind{};
  for (const EditOp& op : script) {
    // Skipped without updating kind, so the operations on either side of an empty replace can
    // still merge.
    if (op.kind == OpKind::Replace && op.count == 0 && op.text.empty()) {
      continue;
    }
    if (haveKind && op.kind == kind && op.kind == OpKind::Copy) {
      out.back().count += op.count;
    } else if (haveKind && op.kind == kind && op.kind == OpKind::Replace) {
      out.back().text += op.text;
      out.back().count += op.count;
    } else {
      out.push_back(op);
    }
    haveKind = true;
    kind = op.kind;
  }
  return out;
}

EditScript computeDiff(ByteView source, ByteView target) {
  ByteString s(source);
  ByteString t(target);
  if (s == t) return {copyOp(static_cast<std::int32_t>(s.size()))};

  EditScript result;
  std::size_t p = 0;
  while (p < s.size() && p < t.size() && s[p] == t[p]) ++p;
  if (p > 0) {
    result.push_back(copyOp(static_cast<std::int32_t>(p)));
    s.erase(0, p);
    t.erase(0, p);
  }

  // Counted after the prefix is erased, so the ends cannot overlap: "aa" against "aaa" gives p = 2
  // and q = 0.
  std::size_t q = 0;
  while (q < s.size() && q < t.size() &&
         s[s.size() - 1 - q] == t[t.size() - 1 - q]) {
    ++q;
  }
  s.erase(s.size() - q);
  t.erase(t.size() - q);

  for (EditOp& op : compactScript(diffCore(s, t))) {
    result.push_back(std::move(op));
  }
  if (q > 0) result.push_back(copyOp(static_cast<std::int32_t>(q)));
  return result;
}

// Keeps one row of the longest common subsequence table, with diagonal holding the previous row's
// entry at j - 1. Bytes outside that subsequence are deleted or inserted, so a substitution costs
// two: "abc" and "axc" share 2 bytes, giving 3 + 3 - 4 = 2.
std::int64_t editDistance(ByteView a, ByteView b) {
  std::vector<std::int64_t> row(b.size() + 1, 0);
  for (char ca : a) {
    std::int64_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::int64_t above = row[j];
      row[j] = ca == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return static_cast<std::int64_t>(a.size() + b.size()) - 2 * row[b.size()];
}

}  // namespace tarvex::reference
