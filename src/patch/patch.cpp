#include "tarvex/patch.h"

#include <algorithm>
#include <cstdint>

#include "common/huge_pages.h"

namespace tarvex {

namespace {

// The rules of the walk, shared by the sizing pass and the copying pass so
// the two can never disagree. `emit(pointer, length)` receives each piece.
template <typename Emit>
void walk(ByteView source, const EditScript& script, Emit&& emit) {
  const std::int64_t length = static_cast<std::int64_t>(source.size());
  // 64 bits: a 32-bit position could overflow after a few large counts.
  std::int64_t position = 0;
  for (const EditOp& op : script) {
    if (position > length || position > INT32_MAX || position < INT32_MIN) {
      return;
    }
    if (op.kind == OpKind::Copy) {
      if (position >= 0) {
        const std::int64_t remaining = length - position;
        // A negative count reads as "more than remains".
        const std::int64_t take =
            op.count < 0 ? remaining
                         : std::min<std::int64_t>(op.count, remaining);
        if (take > 0) emit(source.data() + position, take);
      }
      position += op.count;
    } else if (op.kind == OpKind::Replace) {
      if (!op.text.empty()) emit(op.text.data(), op.text.size());
      position += op.count;
    }
  }
}

}  // namespace

// Two passes: the first only adds up the output's size, so the output is
// allocated once at its final size. A script whose negative counts replay
// the source over and over then fails its one allocation up front (memory
// exhaustion surfaces as std::bad_alloc) instead of growing until the
// system runs out of memory part way.
ByteString applyPatch(ByteView source, const EditScript& script,
                      const Progress& progress) {
  std::uint64_t total = 0;
  walk(source, script, [&](const char*, std::uint64_t n) { total += n; });
  ByteString out;
  out.reserve(total);
  detail::adviseHugePages(out.data(), out.capacity());
  constexpr std::uint64_t kStep = std::uint64_t{1} << 24;
  std::uint64_t told = 0;
  walk(source, script, [&](const char* p, std::uint64_t n) {
    out.append(p, n);
    if (progress && out.size() - told >= kStep) {
      progress(out.size() - told, total);
      told = out.size();
    }
  });
  return out;
}

}  // namespace tarvex
