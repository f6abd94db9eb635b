// Internal to the engines: a hint for large buffers they are about to fill.
#ifndef TARVEX_COMMON_HUGE_PAGES_H_
#define TARVEX_COMMON_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarvex::detail {

// Asks for the buffer to be backed by huge pages where the system allows
// it. Filling tens of megabytes of fresh memory otherwise costs a page
// fault every 4 KiB, which is a large share of the work of a patch or a
// merge. Only the whole 2 MiB pages inside the buffer are named; a refusal
// changes nothing but speed.
inline void adviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tarvex::detail

#endif  // TARVEX_COMMON_HUGE_PAGES_H_
