#include "tarvex/diff_text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/huge_pages.h"

namespace tarvex {

namespace {

// Appends the digits of `value` without building a temporary string; the
// writer runs once per op, so this is on the hot path of large scripts.
void appendDecimal(ByteString& out, std::int32_t value) {
  char buffer[12];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // Work in 64 bits so that the magnitude of INT32_MIN is representable.
  std::int64_t magnitude = value;
  if (magnitude < 0) magnitude = -magnitude;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  out.append(p, end);
}

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one number field, text[begin, end): leading blanks, one optional
// sign, then digits up to the first non-digit; the rest of the field is
// ignored. No digit reads as 0, and values beyond the 32-bit range clamp to
// its ends. Accumulation stops growing once it passes the range, so a field
// of a million digits neither overflows nor costs more than one pass.
std::int32_t readNumber(ByteView text, std::size_t begin, std::size_t end) {
  std::size_t p = begin;
  while (p < end && isBlank(static_cast<unsigned char>(text[p]))) ++p;
  bool negative = false;
  if (p < end && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  std::int64_t magnitude = 0;
  for (; p < end && text[p] >= '0' && text[p] <= '9'; ++p) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[p] - '0');
  }
  if (negative) {
    return magnitude >= kLimit ? INT32_MIN
                               : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude > INT32_MAX ? INT32_MAX
                               : static_cast<std::int32_t>(magnitude);
}

// Position of the first ':' at or after `from`, searched over the rest of
// the whole text (not just the current record), or nullopt.
std::optional<std::size_t> findColon(ByteView text, std::size_t from) {
  // Fields are a few digits long: a plain loop finds their end sooner than
  // a library search would start; anything longer goes to memchr.
  const std::size_t near = std::min(text.size(), from + 16);
  for (std::size_t at = from; at < near; ++at) {
    if (text[at] == ':') return at;
  }
  const std::size_t at = text.find(':', near);
  if (at == ByteView::npos) return std::nullopt;
  return at;
}

}  // namespace

ByteString formatDecimal(std::int32_t value) {
  ByteString out;
  appendDecimal(out, value);
  return out;
}

ByteString formatDiff(const EditScript& script) {
  // Size the output once: large scripts would otherwise regrow it many times.
  std::size_t size = 0;
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Replace) size += 2 + 12 + 12 + op.text.size() + 1;
    if (op.kind == OpKind::Copy) size += 2 + 12;
  }
  ByteString out;
  out.reserve(size);
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Replace) {
      out.append("a:", 2);
      appendDecimal(out, op.count);
      out.push_back(':');
      // A text never exceeds the 2^31-byte input limit, but a script built
      // in memory could hold a longer one; the length field is 32-bit.
      appendDecimal(out, static_cast<std::int32_t>(op.text.size()));
      out.push_back(':');
      out.append(op.text);
      out.push_back(':');
    } else if (op.kind == OpKind::Copy) {
      out.append("b:", 2);
      appendDecimal(out, op.count);
      out.push_back(':');
    }
  }
  return out;
}

namespace {

// Walks the records from the start; every record must begin exactly where
// the last one ended. Hands each record to `copy(count)` or
// `replace(text, count)`. Returns the offset of the first byte of the
// first record it cannot read, or nothing when it reads to the end.
template <typename OnCopy, typename OnReplace>
std::optional<std::size_t> walkRecords(ByteView text, OnCopy&& copy,
                                       OnReplace&& replace) {
  const std::size_t n = text.size();
  std::size_t p = 0;
  while (p < n) {
    const bool twoLeft = n - p >= 2 && text[p + 1] == ':';
    if (twoLeft && text[p] == 'a') {
      const std::size_t c = p + 2;
      if (c >= n) return p;
      const auto e1 = findColon(text, c);
      if (!e1) return p;
      const std::int32_t count = readNumber(text, c, *e1);
      if (*e1 + 1 >= n) return p;
      const auto e2 = findColon(text, *e1 + 1);
      if (!e2) return p;
      const std::int32_t length = readNumber(text, *e1 + 1, *e2);
      const std::size_t t = *e2 + 1;
      if (t >= n || length < 0) return p;
      // t < n and length < 2^31, so the sum cannot wrap a size_t.
      const std::size_t textEnd = t + static_cast<std::size_t>(length);
      if (textEnd >= n || text[textEnd] != ':') return p;
      replace(text.substr(t, static_cast<std::size_t>(length)), count);
      p = textEnd + 1;
    } else if (twoLeft && text[p] == 'b') {
      const std::size_t c = p + 2;
      if (c >= n) return p;
      const auto e = findColon(text, c);
      if (!e) return p;
      copy(readNumber(text, c, *e));
      p = *e + 1;
    } else {
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace

// Two passes: the first checks the whole text and counts its records, so
// a malformed text costs no script at all and a good one is stored in one
// allocation of its final size. The first malformation anywhere throws
// away everything, records before it included.
CheckedScript parseDiffChecked(ByteView text) {
  std::size_t records = 0;
  const auto count = [&](auto&&...) { ++records; };
  CheckedScript result;
  result.malformedAt = walkRecords(text, count, count);
  if (result.malformedAt) return result;
  EditScript& script = result.script;
  script.reserve(records);
  detail::adviseHugePages(script.data(), script.capacity() * sizeof(EditOp));
  walkRecords(
      text, [&](std::int32_t n) { script.push_back(copyOp(n)); },
      [&](ByteView bytes, std::int32_t n) {
        script.push_back(replaceOp(ByteString(bytes), n));
      });
  return result;
}

EditScript parseDiff(ByteView text) {
  return std::move(parseDiffChecked(text).script);
}

}  // namespace tarvex
