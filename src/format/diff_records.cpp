#include "format/diff_records.h"

#include <algorithm>
#include <cstring>

namespace tarvex::detail {

namespace {

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the number field that starts at `s` and returns the position just
// past the ':' that ends it, the first one at or after `s` anywhere in the
// rest of the text; nullptr when there is none. The number is leading
// blanks, one optional sign, then digits up to the first non-digit; the
// rest of the field is ignored. No digit reads as 0, and values beyond the
// 32-bit range clamp to its ends. None of the bytes the number takes is a
// ':', so the field's end is searched for only from where the number
// stops, and a field of a million digits costs one pass and cannot
// overflow.
const char* readField(const char* s, const char* end, std::int32_t& value) {
  while (s < end && isBlank(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (s < end && (*s == '+' || *s == '-')) {
    negative = *s == '-';
    ++s;
  }
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  std::int64_t magnitude = 0;
  for (; s < end && *s >= '0' && *s <= '9'; ++s) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (*s - '0');
  }
  if (s == end || *s != ':') {
    s = static_cast<const char*>(
        std::memchr(s, ':', static_cast<std::size_t>(end - s)));
    if (s == nullptr) return nullptr;
  }
  if (negative) {
    value =
        magnitude >= kLimit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
  } else {
    value = magnitude > INT32_MAX ? INT32_MAX
                                  : static_cast<std::int32_t>(magnitude);
  }
  return s + 1;
}

}  // namespace

void RecordWriter::addCopies(std::int32_t count, std::size_t n) {
  if (n == 0) return;
  flush();
  char* p = buffer_;
  *p++ = 'b';
  *p++ = ':';
  p = putDecimal(p, count);
  *p++ = ':';
  const std::size_t length = static_cast<std::size_t>(p - buffer_);
  const std::size_t perBuffer = kFlushAt / length;
  const std::size_t wanted = std::min(n, perBuffer) * length;
  for (std::size_t filled = length; filled < wanted;) {
    const std::size_t more = std::min(filled, wanted - filled);
    std::memcpy(buffer_ + filled, buffer_, more);
    filled += more;
  }
  for (; n > perBuffer; n -= perBuffer) {
    out_.append(buffer_, perBuffer * length);
  }
  used_ = n * length;
}

DiffRecordReader::SlowRead DiffRecordReader::readSlowly(const char* p,
                                                        const char* end) {
  if (end - p < 3 || p[1] != ':') return {};
  std::int32_t count = 0;
  const char* at = readField(p + 2, end, count);
  if (at == nullptr) return {};
  if (p[0] == 'b') return {{OpKind::Copy, count, {}}, at};
  if (p[0] != 'a') return {};
  std::int32_t length = 0;
  at = readField(at, end, length);
  // A negative length, or a text that reaches the end of the diff text or
  // is not followed by ':', makes the record unreadable.
  if (at == nullptr || length < 0 || end - at <= length || at[length] != ':') {
    return {};
  }
  return {
      {OpKind::Replace, count, ByteView(at, static_cast<std::size_t>(length))},
      at + length + 1};
}

}  // namespace tarvex::detail
