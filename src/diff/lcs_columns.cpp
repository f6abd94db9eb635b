/*
 * Builds, for each byte value, a bit vector of its positions in a: a row per value is zeroed, then
 * one bit is set per byte of a, on the pool's threads when the table is large.
 */
#include "diff/lcs_columns.h"

#include <algorithm>
#include <cstring>

#include "diff/phase_pool.h"

namespace tarvex::detail {

unsigned firstTouchPieces(std::size_t bytes, PhasePool* pool,
                          unsigned threads) {
  constexpr std::size_t kLeast = 256 * 1024;
  constexpr std::size_t kEach = 64 * 1024;
  if (pool == nullptr || bytes < kLeast) return 1;
  // A table of 256 KiB is cut into at most 4 pieces, fewer where threads or the pool are fewer.
  return static_cast<unsigned>(
      std::min<std::size_t>({threads, pool->size(), bytes / kEach}));
}

MatchTable::MatchTable(ByteView a, std::size_t words, PhasePool* pool,
                       unsigned threads)
    : table_(new std::uint64_t[256 * lcsRowStride(words)]) {
  const std::size_t stride = lcsRowStride(words);
  std::uint64_t* const table = table_.get();
  // Rows [r0, r1) zeroed; then positions [64 w0, 64 w1) of a set in their
  // rows, which writes only words [w0, w1) of each.
  auto zeroRows = [&](std::size_t r0, std::size_t r1) {
    std::memset(table + r0 * stride, 0,
                (r1 - r0) * stride * sizeof(std::uint64_t));
  };
  auto setBits = [&](std::size_t w0, std::size_t w1) {
    const std::size_t end = std::min(a.size(), 64 * w1);
    for (std::size_t i = 64 * w0; i < end; ++i) {
      const auto c = static_cast<unsigned char>(a[i]);
      table[c * stride + i / 64] |= std::uint64_t{1} << (i % 64);
    }
  };
  const unsigned pieces =
      firstTouchPieces(256 * stride * sizeof(std::uint64_t), pool, threads);
  if (pieces <= 1) {
    zeroRows(0, 256);
    setBits(0, words);
    return;
  }
  pool->run(pieces, [&](unsigned p) {
    zeroRows(256 * p / pieces, 256 * (p + 1) / pieces);
  });
  // Split by words, not rows, since a byte can fall in any row: no two pieces write the same word,
  // so the |= needs no lock. With 10 words, 4 pieces start at 0, 2, 5 and 7.
  pool->run(pieces, [&](unsigned p) {
    setBits(words * p / pieces, words * (p + 1) / pieces);
  });
}

}  // namespace tarvex::detail
