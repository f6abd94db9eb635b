// Internal to the engines: a diff text read one record at a time, and
// records written one at a time. The reader, the writer, the patch and the
// merge all go through these, so they read and write the format alike, and
// patch and merge can work straight from a text without building a script.
#ifndef TARVEX_FORMAT_DIFF_RECORDS_H_
#define TARVEX_FORMAT_DIFF_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarvex/edit_script.h"

namespace tarvex::detail {

// Whether the scans of Copy records of one digit may use SSE2, which every
// x86-64 processor has.
#if defined(__SSE2__)
inline constexpr bool kHaveSse2 = true;
#else
inline constexpr bool kHaveSse2 = false;
#endif

// One record as it stands in the text: a Replace's text is a view of the
// diff text, never a copy.
struct DiffRecord {
  OpKind kind = OpKind::Copy;
  std::int32_t count = 0;
  ByteView text;
};

// Writes the digits of `value` as printf's "%d" does, ending at `end`;
// returns where they start. 11 bytes are enough for any value.
inline char* decimalBefore(char* end, std::int32_t value) {
  char* p = end;
  // 64 bits, so that the magnitude of INT32_MIN is representable.
  std::int64_t magnitude = value;
  if (magnitude < 0) magnitude = -magnitude;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return p;
}

inline void appendDecimal(ByteString& out, std::int32_t value) {
  char buffer[12];
  char* const end = buffer + sizeof buffer;
  out.append(decimalBefore(end, value), end);
}

// Writes records at the end of a ByteString. Records are put together in
// a buffer of its own and appended some kilobytes at a time, since
// appending each number and colon on its own costs more than making them.
// What has been added reaches `out` only at flush().
class RecordWriter {
 public:
  explicit RecordWriter(ByteString& out) : out_(out) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A Copy's text is never written, and a kind that is neither Copy nor
  // Replace writes nothing.
  //
  // Each record is put together at a local pointer and the buffer's fill
  // stored once at the end: the writer's members live in memory, and
  // moving the fill field by field made every tag, number and colon wait
  // for the store of the one before.
  void add(OpKind kind, std::int32_t count, ByteView text) {
    if (used_ > kFlushAt) flush();
    char* p = buffer_ + used_;
    if (kind == OpKind::Copy) {
      *p++ = 'b';
      *p++ = ':';
      p = putDecimal(p, count);
      *p++ = ':';
    } else if (kind == OpKind::Replace) {
      *p++ = 'a';
      *p++ = ':';
      p = putDecimal(p, count);
      *p++ = ':';
      // A text never exceeds the 2^31-byte input limit, but a script built
      // in memory could hold a longer one; the length field is 32-bit.
      p = putDecimal(p, static_cast<std::int32_t>(text.size()));
      *p++ = ':';
      // The numbers may have taken the buffer past kFlushAt, never past
      // its slack.
      used_ = static_cast<std::size_t>(p - buffer_);
      if (used_ + text.size() <= kFlushAt) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
      } else {
        flush();
        out_.append(text);
        p = buffer_;
      }
      *p++ = ':';
    }
    used_ = static_cast<std::size_t>(p - buffer_);
  }

  // Adds `n` Copy records of `count`: the record is made once and copied,
  // the buffer filled with copies once and appended whole as many times as
  // it takes.
  void addCopies(std::int32_t count, std::size_t n);

  // The buffer is appended to the output once it holds this much.
  static constexpr std::size_t kFlushAt = 4096;

  // Room for `size` bytes, at most kFlushAt, of records to be written in
  // place; added() then counts in those written.
  char* room(std::size_t size) {
    if (used_ + size > sizeof buffer_) flush();
    return buffer_ + used_;
  }
  void added(std::size_t size) { used_ += size; }

  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  // From below kFlushAt, one record's tag, numbers and colons (at most
  // 27 bytes) fit in the slack.
  static constexpr std::size_t kSlack = 32;

  // Writes the digits of `value` at `p` and returns their end. They go
  // straight to their place, last first, once the number's length is
  // known; the length is found by comparisons, whose branches the
  // processor guesses, so that the next record's place does not wait for
  // the digits. (Made in a scratch array and copied on as one block, the
  // digits were a wide load of bytes just stored one at a time, which
  // waits for those stores to complete.)
  static char* putDecimal(char* p, std::int32_t value) {
    // 64 bits, so that the magnitude of INT32_MIN is representable.
    std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                  : static_cast<std::uint64_t>(value);
    std::size_t length = value < 0 ? 2 : 1;
    for (std::uint64_t power = 10; magnitude >= power; power *= 10) ++length;
    char* const end = p + length;
    p = end;
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return end;
  }

  ByteString& out_;
  std::size_t used_ = 0;
  char buffer_[kFlushAt + kSlack];
};

// Reads the records of a diff text from its start; every record must begin
// exactly where the last one ended. No allocation: a reader is a view, a
// position and the last short Copy record it read, cheap to copy, and a
// copy reads on independently.
class DiffRecordReader {
 public:
  explicit DiffRecordReader(ByteView text)
      : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {}

  // Reads the record at offset() and moves past it. Returns false, and
  // stays where it is, at the end of the text or at a record it cannot
  // read: malformed() then tells the two apart.
  //
  // Records as the tool writes them, short fields of plain digits, are
  // read here, small enough to be inlined where records are read one at a
  // time; everything else, and every fault, goes to nextSlowly, which
  // reads any record by the whole rule.
  bool next(DiffRecord& record) {
    if (end_ - p_ < 10) return nextSlowly(record);
    std::uint64_t head;
    std::memcpy(&head, p_, 8);
    if (isLastCopy(head)) {
      record = {OpKind::Copy, lastCount_, {}};
      p_ += lastLength_;
      return true;
    }
    if (p_[1] != ':') return nextSlowly(record);
    std::int32_t count = 0;
    const char* at = digitsField(p_ + 2, count);
    if (at == nullptr) return nextSlowly(record);
    if (p_[0] == 'b') {
      record = {OpKind::Copy, count, {}};
      rememberCopy(head, count, at);
      return true;
    }
    std::int32_t length = 0;
    if (p_[0] != 'a' || end_ - at < 8) return nextSlowly(record);
    at = digitsField(at, length);
    if (at == nullptr || end_ - at <= length || at[length] != ':') {
      return nextSlowly(record);
    }
    record = {OpKind::Replace, count,
              ByteView(at, static_cast<std::size_t>(length))};
    p_ = at + length + 1;
    return true;
  }

  // How many records from offset() on, at most `most`, are the last short
  // Copy record read over again, if that record was a Copy of `count`
  // (else none). Nothing moves: skipRepeats moves past them. A run of
  // equal records is then found at the speed of a memory scan, not of a
  // read per record.
  std::size_t repeatsAhead(std::int32_t count, std::size_t most) const {
    if (count != lastCount_) return 0;
    const char* q = p_;
    std::size_t n = 0;
    // The repeat check of next() on every record in turn; the positions
    // are known in advance, so the loads do not wait for each other.
    while (n < most && end_ - q >= 8) {
      std::uint64_t head;
      std::memcpy(&head, q, 8);
      if (!isLastCopy(head)) break;
      q += lastLength_;
      ++n;
    }
    return n;
  }
  void skipRepeats(std::size_t n) {
    p_ += static_cast<std::ptrdiff_t>(n) * lastLength_;
  }

  // How many records from offset() on are "b:D:", a Copy of one digit D,
  // as many as there are whose counts add up to at most `room`; their
  // counts' sum goes to `sum`. Nothing moves: skipDigitCopies moves past
  // them. Such records are four bytes each, so where each one starts is
  // known without reading the one before, and four are checked at a time:
  // a text of Copy ops of 0 to 9 in any order is scanned, not read record
  // by record.
  std::size_t digitCopiesAhead(std::int64_t room, std::int64_t& sum) const {
    const char* q = p_;
    std::int64_t total = 0;
    if (firstIsDigitCopy()) {
      for (std::uint64_t digits; end_ - q >= 16 && fourDigitCopies(q, digits);
           q += 16) {
        // Each digit in a byte of its own, their sum too.
        digits = (digits + (digits >> 8)) & 0x00ff00ffu;
        const std::int64_t four = (digits + (digits >> 16)) & 0xffu;
        if (total + four > room) break;
        total += four;
      }
      for (int one;
           end_ - q >= 4 && (one = oneDigitCopy(q)) >= 0 && total + one <= room;
           q += 4) {
        total += one;
      }
    }
    sum = total;
    return static_cast<std::size_t>(q - p_) / 4;
  }

  // Where each record "b:D:" from offset() on ends, counted from `base`
  // (the first at base plus its D, each next one at the end before plus
  // its D), for at most `most` of them, into `ends`; nothing moves. With
  // kVector and SSE2, records are checked and summed four to a vector,
  // else four digits to a word; tests call both.
  template <bool kVector = kHaveSse2>
  std::size_t digitCopyEnds(std::uint32_t base, std::uint32_t* ends,
                            std::size_t most) const {
    if (!firstIsDigitCopy()) return 0;
    const char* q = p_;
    std::size_t n = 0;
    if constexpr (kVector) {
#if defined(__SSE2__)
      // After the xor with "b:0:" a record's bytes are 0, 0, its digit, 0:
      // a record is well formed when no byte exceeds its limit.
      const __m128i zeros = _mm_set1_epi32(0x3a303a62);
      const __m128i limits = _mm_set1_epi32(0x00090000);
      __m128i last = _mm_set1_epi32(static_cast<int>(base));
      // The digits' sums within the vector.
      const auto sums = [](__m128i x) {
        const __m128i d = _mm_srli_epi32(x, 16);
        const __m128i pairs = _mm_add_epi32(d, _mm_slli_si128(d, 4));
        return _mm_add_epi32(pairs, _mm_slli_si128(pairs, 8));
      };
      const auto wellFormed = [&](__m128i x) {
        return _mm_cmpeq_epi8(_mm_max_epu8(x, limits), limits);
      };
      const auto load = [&](const char* at) {
        return _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zeros);
      };
      for (; n + 8 <= most && end_ - q >= 32; q += 32, n += 8) {
        const __m128i x0 = load(q);
        const __m128i x1 = load(q + 16);
        if (_mm_movemask_epi8(_mm_and_si128(wellFormed(x0), wellFormed(x1))) !=
            0xffff) {
          break;
        }
        const __m128i first =
            _mm_add_epi32(sums(x0), _mm_shuffle_epi32(last, 0xff));
        const __m128i s1 = sums(x1);
        last = _mm_add_epi32(s1, _mm_shuffle_epi32(first, 0xff));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + n), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + n + 4), last);
      }
      for (; n + 4 <= most && end_ - q >= 16; q += 16, n += 4) {
        const __m128i x = load(q);
        if (_mm_movemask_epi8(wellFormed(x)) != 0xffff) break;
        last = _mm_add_epi32(sums(x), _mm_shuffle_epi32(last, 0xff));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ends + n), last);
      }
      base = static_cast<std::uint32_t>(
          _mm_cvtsi128_si32(_mm_shuffle_epi32(last, 0xff)));
#endif
    } else {
      for (std::uint64_t digits;
           n + 4 <= most && end_ - q >= 16 && fourDigitCopies(q, digits);
           q += 16, n += 4) {
        // Byte k the sum of the first k + 1 digits, at most 36.
        const std::uint64_t sums = digits * 0x01010101u;
        for (std::size_t k = 0; k < 4; ++k) {
          ends[n + k] =
              base + static_cast<std::uint32_t>((sums >> (8 * k)) & 0xffu);
        }
        base = ends[n + 3];
      }
    }
    for (int one; n < most && end_ - q >= 4 && (one = oneDigitCopy(q)) >= 0;
         q += 4) {
      base += static_cast<std::uint32_t>(one);
      ends[n++] = base;
    }
    return n;
  }
  void skipDigitCopies(std::size_t n) {
    p_ += static_cast<std::ptrdiff_t>(n) * 4;
  }
  // Moves past all of them, however many; returns how many.
  std::size_t skipAllDigitCopies() {
    std::int64_t sum = 0;
    const std::size_t n = digitCopiesAhead(INT64_MAX, sum);
    skipDigitCopies(n);
    return n;
  }

  // Where the next record starts: after next() returned false, the first
  // byte of the record that could not be read, or the end of the text.
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  bool malformed() const { return p_ != end_; }

 private:
  // The record at `p` by the whole rule, and the position past it, or a
  // null position where the record cannot be read. A static function that
  // returns by value, so that neither the reader nor the caller's record
  // has its address taken and both can stay in registers.
  struct SlowRead {
    DiffRecord record;
    const char* next = nullptr;
  };
  static SlowRead readSlowly(const char* p, const char* end);

  bool nextSlowly(DiffRecord& record) {
    const SlowRead read = readSlowly(p_, end_);
    if (read.next == nullptr) return false;
    record = read.record;
    p_ = read.next;
    return true;
  }

  // Moves past the Copy record of `count` just read at p_, whose first 8
  // bytes are `head`, and keeps it to be known again if it is at most 8
  // bytes long.
  //
  // Where a record ends is known only once its bytes are loaded and its
  // colons found, so reading record after record is a chain of loads, and
  // a text of records of a few bytes (nothing but "b:0:", say) is read at
  // several nanoseconds a record. A record that repeats the one kept
  // needs no search: its end is its start plus the length known from
  // before, so the next read can start before this record's bytes arrive.
  // Only Copy records are kept: two Replace records in a row are rare, and
  // keeping each would cost every text of changes.
  void rememberCopy(std::uint64_t head, std::int32_t count, const char* next) {
    const std::ptrdiff_t length = next - p_;
    if (length <= 8) {
      lastHead_ = head;
      lastMask_ = firstBytes(length);
      lastLength_ = length;
      lastCount_ = count;
    }
    p_ = next;
  }

  // Whether a record whose first 8 bytes are `head` is the short Copy
  // record kept: a record is read from its own bytes alone, so bytes equal
  // to those of the last one read are that record again.
  bool isLastCopy(std::uint64_t head) const {
    return ((head ^ lastHead_) & lastMask_) == 0;
  }

  // Whether the record at p_ is "b:D:", on a little-endian machine (the
  // only one the scans are written for). Texts of changes seldom have two
  // Copy records in a row, so they pay only this one look.
  bool firstIsDigitCopy() const {
    if constexpr (std::endian::native != std::endian::little) return false;
    return end_ - p_ >= 4 && oneDigitCopy(p_) >= 0;
  }

  // On a little-endian machine only: whether the 16 bytes at `q` are four
  // records "b:D:"; if so, their digits in the low four bytes of `digits`,
  // the first lowest. After the xor with '0' a digit's byte is 0 to 9 and
  // any other byte 10 or more, which the addition takes into its top bit.
  static bool fourDigitCopies(const char* q, std::uint64_t& digits) {
    constexpr std::uint64_t kFrame = 0xff00ffffff00ffffu;
    constexpr std::uint64_t kTags = 0x3a003a623a003a62u;  // "b:?:b:?:"
    constexpr std::uint64_t kDigits = 0x00ff000000ff0000u;
    std::uint64_t word[2];
    std::memcpy(word, q, 16);
    const std::uint64_t x0 = (word[0] ^ 0x0030000000300000u) & kDigits;
    const std::uint64_t x1 = (word[1] ^ 0x0030000000300000u) & kDigits;
    const std::uint64_t tooLarge =
        (((x0 & 0x007f0000007f0000u) + 0x0076000000760000u) | x0 |
         ((x1 & 0x007f0000007f0000u) + 0x0076000000760000u) | x1) &
        0x0080000000800000u;
    const std::uint64_t wrong =
        ((word[0] & kFrame) ^ kTags) | ((word[1] & kFrame) ^ kTags) | tooLarge;
    digits = ((x0 >> 16) & 0xffu) | ((x0 >> 40) & 0xff00u) | (x1 & 0xff0000u) |
             ((x1 >> 24) & 0xff000000u);
    return wrong == 0;
  }
  // The same for one record "b:D:" at `q`: D, else -1.
  static int oneDigitCopy(const char* q) {
    std::uint32_t word;
    std::memcpy(&word, q, 4);
    const unsigned digit = ((word >> 16) & 0xffu) ^ 0x30u;
    if ((word & 0xff00ffffu) != 0x3a003a62u || digit > 9) return -1;
    return static_cast<int>(digit);
  }

  // A mask of the first `n` bytes, 1 to 8, of a word loaded from memory.
  static std::uint64_t firstBytes(std::ptrdiff_t n) {
    const std::uint64_t ones = ~std::uint64_t{0};
    if constexpr (std::endian::native == std::endian::big) {
      return ones << (64 - 8 * n);
    }
    return ones >> (64 - 8 * n);
  }

  static std::uint64_t headOf(const char (&bytes)[9]) {
    std::uint64_t head;
    std::memcpy(&head, bytes, 8);
    return head;
  }

  // The field of plain digits that starts at `s`, at least 8 bytes before
  // the end: the position past its ':', or nullptr when the field is
  // anything else (blanks, a sign, 8 or more digits, no ':' where the
  // digits stop), which nextSlowly then reads by the whole rule.
  //
  // The varying lengths of the fields would make a loop over the digits
  // mispredict its end once per field, so the digits are found and added
  // up as one word instead.
  static const char* digitsField(const char* s, std::int32_t& value) {
    if constexpr (std::endian::native != std::endian::little) {
      return nullptr;  // the slow path alone: it is the whole rule
    }
    std::uint64_t word;
    std::memcpy(&word, s, 8);
    // Digits become 0 to 9 and every other byte something else; a byte of
    // 10 or more then sets its top bit.
    const std::uint64_t x = word ^ 0x3030303030303030u;
    const std::uint64_t nonDigit =
        (((x & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | x) &
        0x8080808080808080u;
    const int digits = std::countr_zero(nonDigit) / 8;
    if (digits == 8 || s[digits] != ':') return nullptr;
    value = digits == 0 ? 0 : sumDigits(x << (64 - 8 * digits));
    return s + digits + 1;
  }

  // The decimal value of eight digit values 0 to 9, the first byte the
  // most significant; leading zero bytes stand for leading zeros.
  static std::int32_t sumDigits(std::uint64_t d) {
    d = (d * 10 + (d >> 8)) & 0x00ff00ff00ff00ffu;
    d = (d * 100 + (d >> 16)) & 0x0000ffff0000ffffu;
    d = (d * 10000 + (d >> 32)) & 0xffffffffu;
    return static_cast<std::int32_t>(d);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // The short Copy record read last; before the first, "b:0:", since any
  // will do.
  std::uint64_t lastHead_ = headOf("b:0:\0\0\0\0");
  std::uint64_t lastMask_ = firstBytes(4);
  std::ptrdiff_t lastLength_ = 4;
  std::int32_t lastCount_ = 0;
};

// Reads every record of `text`, counting them; gives the offset of the
// record that cannot be read, if any.
inline std::optional<std::size_t> countRecords(ByteView text,
                                               std::size_t& records) {
  DiffRecordReader reader(text);
  DiffRecord record;
  while (reader.next(record)) ++records;
  if (reader.malformed()) return reader.offset();
  return std::nullopt;
}

// The ops of an EditScript, read the way a DiffRecordReader reads a text,
// so that code written for records serves both.
class ScriptRecords {
 public:
  explicit ScriptRecords(const EditScript& script) : script_(&script) {}

  // An op of a script is never taken for a repeat of another: its Copy
  // may carry a text of its own.
  std::size_t repeatsAhead(std::int32_t, std::size_t) const { return 0; }
  void skipRepeats(std::size_t) {}
  std::size_t digitCopiesAhead(std::int64_t, std::int64_t& sum) const {
    sum = 0;
    return 0;
  }
  void skipDigitCopies(std::size_t) {}
  std::size_t skipAllDigitCopies() { return 0; }

  bool next(DiffRecord& record) {
    if (index_ == script_->size()) return false;
    const EditOp& op = (*script_)[index_++];
    record = {op.kind, op.count, op.text};
    return true;
  }

 private:
  const EditScript* script_;
  std::size_t index_ = 0;
};

}  // namespace tarvex::detail

#endif  // TARVEX_FORMAT_DIFF_RECORDS_H_
