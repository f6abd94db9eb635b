#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "diff/core.h"

namespace tarvex {

// The marks of large inputs are megabytes that stay almost all clear when
// the inputs have few differences. calloc takes a large block straight
// from the system, whose pages are clear already and are made only when
// first touched; filling them with zeros, as a vector does, made every
// page up front, a fault every 4 KiB: 15 ms of the 25 ms that the engine
// took on two 64 MiB inputs with 20 edits, on one core.
ChangeMarks::ChangeMarks(std::size_t size)
    : count_((size + 63) / 64), size_(size) {
  void* words = std::calloc(count_ == 0 ? 1 : count_, sizeof(std::uint64_t));
  if (words == nullptr) throw std::bad_alloc();
  words_.reset(static_cast<std::uint64_t*>(words));
}

// Parts of one diff may be marked on several threads at once. Their ranges
// never overlap, but two may share a word at their ends, so partial words
// are set with an atomic OR; whole words belong to one range alone.
void ChangeMarks::setRange(std::size_t lo, std::size_t hi) {
  auto orInto = [this](std::size_t word, std::uint64_t bits) {
    std::atomic_ref<std::uint64_t>(words_[word])
        .fetch_or(bits, std::memory_order_relaxed);
  };
  if (lo >= hi) return;
  const std::uint64_t all = ~std::uint64_t{0};
  if (lo / 64 == (hi - 1) / 64) {
    const std::size_t width = hi - lo;
    orInto(lo / 64, (width == 64 ? all : ((std::uint64_t{1} << width) - 1))
                        << (lo % 64));
    return;
  }
  if (lo % 64 != 0) {
    orInto(lo / 64, all << (lo % 64));
    lo += 64 - lo % 64;
  }
  for (; hi - lo >= 64; lo += 64) words_[lo / 64] = all;
  if (lo < hi) orInto(lo / 64, all >> (64 - (hi - lo)));
}

std::size_t ChangeMarks::findNext(std::size_t from, bool value) const {
  if (from >= size_) return size_;
  const std::uint64_t flip = value ? 0 : ~std::uint64_t{0};
  std::size_t w = from / 64;
  // Bits below `from` in its word are masked off before looking.
  std::uint64_t bits = (words_[w] ^ flip) & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == count_) return size_;
    bits = words_[w] ^ flip;
  }
  return std::min(size_,
                  w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

}  // namespace tarvex
