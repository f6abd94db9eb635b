#include "diff/edit_distance.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "diff/band_pipeline.h"
#include "diff/lcs_columns.h"
#include "diff/lcs_kernel.h"
#include "diff/phase_pool.h"

namespace tarvex::detail {

namespace {

// Bytes [j0, j1) of b over words [w0, w1) of V, four bytes at a time, one
// tile (lcsSweepTiles). The carry into word w0 of byte j is carryIn[j - j0]
// (none without carryIn), and the carry out of word w1 - 1 goes to
// carryOut[j - j0] (if given). Rows of M are `stride` words apart.
void sweepTile(const std::uint64_t* match, std::size_t stride, ByteView b,
               std::uint64_t* v, std::size_t w0, std::size_t w1, std::size_t j0,
               std::size_t j1, const std::uint8_t* carryIn,
               std::uint8_t* carryOut) {
  auto row = [&](std::size_t j) {
    return match +
           static_cast<std::size_t>(static_cast<unsigned char>(b[j])) * stride;
  };
  auto in = [&](std::size_t j) -> std::uint64_t {
    return carryIn != nullptr ? carryIn[j - j0] : 0;
  };
  auto out = [&](std::size_t j, std::uint64_t carry) {
    if (carryOut != nullptr)
      carryOut[j - j0] = static_cast<std::uint8_t>(carry);
  };
  std::size_t j = j0;
  for (; j + 4 <= j1; j += 4) {
    const std::uint64_t* m0 = row(j);
    const std::uint64_t* m1 = row(j + 1);
    const std::uint64_t* m2 = row(j + 2);
    const std::uint64_t* m3 = row(j + 3);
    std::uint64_t c0 = in(j);
    std::uint64_t c1 = in(j + 1);
    std::uint64_t c2 = in(j + 2);
    std::uint64_t c3 = in(j + 3);
    for (std::size_t w = w0; w < w1; ++w) {
      v[w] = lcsStep(
          lcsStep(lcsStep(lcsStep(v[w], m0[w], c0), m1[w], c1), m2[w], c2),
          m3[w], c3);
    }
    out(j, c0);
    out(j + 1, c1);
    out(j + 2, c2);
    out(j + 3, c3);
  }
  for (; j < j1; ++j) {
    const std::uint64_t* m = row(j);
    std::uint64_t carry = in(j);
    for (std::size_t w = w0; w < w1; ++w) v[w] = lcsStep(v[w], m[w], carry);
    out(j, carry);
  }
}

// sweepTile, or the kernel's own steps where it has them.
void sweepColumns(const LcsSteps* steps, const std::uint64_t* match,
                  std::size_t stride, ByteView b, std::uint64_t* v,
                  std::size_t w0, std::size_t w1, std::size_t j0,
                  std::size_t j1, const std::uint8_t* carryIn,
                  std::uint8_t* carryOut) {
  if (steps == nullptr) {
    sweepTile(match, stride, b, v, w0, w1, j0, j1, carryIn, carryOut);
    return;
  }
  // Column j has taken bytes [0, j) of b.
  steps->distance(
      {match, stride, b.data(), static_cast<std::int64_t>(b.size()), false}, v,
      w0, w1, static_cast<std::int64_t>(j0) + 1,
      static_cast<std::int64_t>(j1) + 1, carryIn, carryOut);
}

// Bytes [j0, j1) of b over words [w0, w1) of V, tile by tile.
void sweepBand(const LcsSteps* steps, const std::uint64_t* match,
               std::size_t words, ByteView b, std::uint64_t* v, std::size_t w0,
               std::size_t w1, std::size_t j0, std::size_t j1,
               const std::uint8_t* carryIn, std::uint8_t* carryOut) {
  const std::size_t stride = lcsRowStride(words);
  lcsSweepTiles(
      w0, w1, static_cast<std::int64_t>(j0), static_cast<std::int64_t>(j1),
      carryIn, carryOut, kTileWords,
      [&](std::size_t t0, std::size_t t1, std::int64_t c0, std::int64_t c1,
          const std::uint8_t* in, std::uint8_t* out) {
        sweepColumns(steps, match, stride, b, v, t0, t1,
                     static_cast<std::size_t>(c0), static_cast<std::size_t>(c1),
                     in, out);
      });
}

// Threads share the words as bands, the first band's words the lowest. A
// band needs, for each byte of b, the carry out of the band below, so the
// bands go as a pipeline over chunks of b (band_pipeline.h). The words are
// the same words the one-thread loop computes, in the same order for each,
// so the result is too. One band a thread: the one pass fills and drains
// the pipeline band by band, and more bands made that longer (64 KiB
// against 64 KiB on 15 threads: 14 to 17 ms with two bands a thread, 11
// to 13 ms with one and chunks of 512 bytes, 12 to 14 ms with chunks of
// 1,024).
constexpr std::size_t kChunkBytes = 512;
constexpr std::size_t kLeastBandWords = 24;

}  // namespace

// Bit-parallel LCS (lcs_columns.h): at the end the clear bits of V count
// the LCS.
//
// Word w of byte j + 1 needs only word w of byte j and its own carry from
// word w - 1, so four bytes go over the words together: four carry chains
// the processor runs side by side instead of one at a time.
//
// On threads, each band copies its words of the columns `keep` wants as it
// ends their chunks: a few per cent of the bytes it writes.
std::int64_t editDistance(ByteView a, ByteView b, PhasePool* pool,
                          const LcsSteps* steps, SavedColumns* keep) {
  const std::size_t n = a.size();
  const std::size_t words = (n + 63) / 64;
  if (words == 0) return static_cast<std::int64_t>(b.size());
  const auto table = std::make_shared<const MatchTable>(
      a, words, pool, pool != nullptr ? pool->size() : 1);
  const MatchTable& match = *table;
  LineVector<std::uint64_t> v(words, ~std::uint64_t{0});
  const std::size_t chunks = (b.size() + kChunkBytes - 1) / kChunkBytes;
  const std::size_t bands =
      pool != nullptr && pool->size() > 1 && chunks > 1
          ? std::min<std::size_t>(pool->size(), words / kLeastBandWords)
          : 1;
  if (bands <= 1) {
    // Alone, one sweep down whole columns is faster than tiles (about 10%
    // on 64 KiB against 64 KiB): the processor's prefetch keeps up.
    sweepColumns(steps, match.data(), lcsRowStride(words), b, v.data(), 0,
                 words, 0, b.size(), nullptr, nullptr);
  } else {
    std::uint64_t* kept = nullptr;
    const std::size_t spacing = savedSpacing(chunks);
    if (keep != nullptr) {
      const std::size_t every = kChunkBytes * spacing;
      const std::size_t count = 1 + b.size() / every;
      // Fresh memory, first touched by the bands that fill it.
      auto bits =
          std::make_shared_for_overwrite<std::uint64_t[]>(count * words);
      kept = bits.get();
      std::copy(v.begin(), v.end(), kept);
      *keep = SavedColumns{std::move(bits), words,
                           static_cast<std::int64_t>(every), count, table};
    }
    runBandPipeline(
        *pool, pool->size(), 1, bands, chunks, kChunkBytes, false,
        [&](std::size_t, std::size_t t, std::size_t chunk,
            const std::uint8_t* carryIn, std::uint8_t* carryOut, bool) {
          const std::size_t j0 = chunk * kChunkBytes;
          const std::size_t w0 = lcsBandStart(words, t, bands);
          const std::size_t w1 = lcsBandStart(words, t + 1, bands);
          sweepBand(steps, match.data(), words, b, v.data(), w0, w1, j0,
                    std::min(b.size(), j0 + kChunkBytes), carryIn, carryOut);
          if (kept != nullptr && (chunk + 1) % spacing == 0 &&
              j0 + kChunkBytes <= b.size()) {
            std::copy(v.begin() + static_cast<std::ptrdiff_t>(w0),
                      v.begin() + static_cast<std::ptrdiff_t>(w1),
                      kept + (chunk + 1) / spacing * words + w0);
          }
          return false;  // the count needs every byte of b
        });
  }
  return static_cast<std::int64_t>(n) + static_cast<std::int64_t>(b.size()) -
         2 * lcsLength(v, n);
}

}  // namespace tarvex::detail
