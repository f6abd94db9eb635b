// Helpers shared by the fuzz targets: cutting one input into pieces and
// failing loudly when an invariant breaks.
#ifndef TARVEX_FUZZ_FUZZ_SUPPORT_H_
#define TARVEX_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tarvex/edit_script.h"

namespace tarvex::fuzz {

// An abort (not an exception or a return) so libFuzzer records the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)         \
  ((cond) ? static_cast<void>(0) \
          : ::tarvex::fuzz::fail(#cond, __FILE__, __LINE__))

inline ByteView asView(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Two pieces: the first two bytes (little-endian) give the length of the
// first piece, clamped to what is there; the rest is the second piece. A
// length prefix rather than a separator keeps every byte value usable in
// both pieces, and mutations of the prefix move the cut smoothly.
inline std::pair<ByteView, ByteView> splitTwo(ByteView data) {
  if (data.size() < 2) return {ByteView{}, data};
  std::size_t first =
      static_cast<unsigned char>(data[0]) |
      (static_cast<std::size_t>(static_cast<unsigned char>(data[1])) << 8);
  data.remove_prefix(2);
  if (first > data.size()) first = data.size();
  return {data.substr(0, first), data.substr(first)};
}

// Everything that parseDiff can hand back: Copy ops carry no text.
inline bool isWellFormedScript(const EditScript& script) {
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Copy && !op.text.empty()) return false;
    if (op.kind != OpKind::Copy && op.kind != OpKind::Replace) return false;
  }
  return true;
}

}  // namespace tarvex::fuzz

#endif  // TARVEX_FUZZ_FUZZ_SUPPORT_H_
