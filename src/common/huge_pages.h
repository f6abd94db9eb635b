// Internal to the engines: a hint for large buffers they are about to fill.
#ifndef TARVEX_COMMON_HUGE_PAGES_H_
#define TARVEX_COMMON_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarvex::detail {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for the buffer to be backed by huge pages where the system allows
// it. Filling tens of megabytes of fresh memory otherwise costs a page
// fault every 4 KiB, which is a large share of the work of a patch or a
// merge. Only the whole 2 MiB pages inside the buffer are named; a refusal
// changes nothing but speed.
inline void adviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = kHugePage;
  if (size < kHuge) return;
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

// An allocator for tables of a megabyte or more that are filled as soon as
// they are made (the bit vectors of the LCS columns): such a table is given
// whole 2 MiB pages of its own, advised as above, so that filling it costs
// a fault every 2 MiB instead of every 4 KiB. A 2 MiB table took about 0.2
// ms against 1.7 ms here, and the diff of two unrelated inputs makes three
// at once on its first range, while every other thread waits. The pages
// past the table are never touched, so they cost no memory where huge
// pages are refused. Smaller tables come from the heap as usual.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (!large(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* p = ::operator new (pages(n), std::align_val_t{kHugePage});
    adviseHugePages(p, pages(n));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (!large(n)) {
      ::operator delete(p);
    } else {
      ::operator delete (p, std::align_val_t{kHugePage});
    }
  }
  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static bool large(std::size_t n) { return n >= kHugePage / 2 / sizeof(T); }
  // n elements rounded up to whole huge pages; a vector never asks for
  // more than fits in memory, so this cannot wrap.
  static std::size_t pages(std::size_t n) {
    return (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
  }
};

}  // namespace tarvex::detail

#endif  // TARVEX_COMMON_HUGE_PAGES_H_
