// The values every part of tarvex shares: byte strings and edit scripts.
#ifndef TARVEX_EDIT_SCRIPT_H_
#define TARVEX_EDIT_SCRIPT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

// A length-counted run of bytes; NUL is an ordinary byte. std::string gives
// cheap appends and small-string storage for the short texts of edits.
using ByteString = std::string;
// A read-only window on bytes owned elsewhere (an input file, a ByteString).
using ByteView = std::string_view;

// Stored as a signed 32-bit value: diff texts written by other tools or by
// hand may carry any number, and code that meets an unknown kind skips it.
enum class OpKind : std::int32_t { Copy = 1, Replace = 2 };

// One edit. Copy takes the next `count` source bytes unchanged (its text is
// always empty); Replace emits `text` and skips the next `count` source bytes.
// Counts are signed: a diff text may hold negative ones, and every stage
// says what it does with them.
struct EditOp {
  OpKind kind = OpKind::Copy;
  ByteString text;
  std::int32_t count = 0;

  friend bool operator==(const EditOp&, const EditOp&) = default;
};

// Applied from the start of the source to its end.
using EditScript = std::vector<EditOp>;

// Hears how far a long job has got: `done` more units of work out of
// `total` are finished. It may be called from several threads at once.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline EditOp copyOp(std::int32_t count) { return {OpKind::Copy, {}, count}; }
inline EditOp replaceOp(ByteString text, std::int32_t count) {
  return {OpKind::Replace, std::move(text), count};
}

}  // namespace tarvex

#endif  // TARVEX_EDIT_SCRIPT_H_
