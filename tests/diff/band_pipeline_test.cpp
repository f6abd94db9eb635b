// The pipeline of bands: every chunk of every band once, each after the
// band below has made its carries, on any number of threads.
#include "diff/band_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "diff/phase_pool.h"

namespace tarvex::detail {
namespace {

// Each band writes, for each column of a chunk, a value made from what it
// read from the band below, so a band that ran before the band below had
// made its carries, or read another chunk's or another pass's, leaves a
// wrong value at the top. A band's own memory, left by one chunk for the
// next (which may run on another thread), must be seen whole. What a band
// returns must reach the band above for the same chunk, and the highest
// band's true must end its pass, in the second of its runs, while the other
// pass goes on to the end. Three hundred chunks span several of the
// pipeline's runs; pools of one and two threads have fewer threads than the
// pipeline has bands, and must still get through. Where a pass may end
// early, no band below the highest may start a chunk before the band above
// has done the chunks before it (a lone worker, taking its lowest ready
// band first, would otherwise sweep all of band 0 first).
TEST(BandPipeline, EveryBandSeesTheCarriesOfTheBandBelow) {
  constexpr std::size_t kPasses = 2;
  constexpr std::size_t kBands = 4;
  constexpr std::size_t kChunks = 300;
  constexpr std::size_t kColumns = 16;
  constexpr std::size_t kEnd = 170;  // pass 0 ends after this chunk
  auto says = [&](std::size_t pass, std::size_t band, std::size_t chunk) {
    if (band + 1 == kBands) return pass == 0 && chunk == kEnd;
    return (pass + band + chunk) % 3 == 0;
  };
  // Whether chunk `chunk` of a band must run exactly once; the others of
  // an ended pass may have run once before it ended, below the top.
  auto needed = [&](std::size_t pass, std::size_t chunk) {
    return pass != 0 || chunk <= kEnd;
  };
  for (const bool endsEarly : {false, true}) {
    for (const unsigned threads : {1u, 2u, 5u, 9u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" +
                   (endsEarly ? ", ends early" : ""));
      PhasePool pool(threads);
      std::vector<std::atomic<int>> runs(kPasses * kBands * kChunks);
      // What the top band read, by pass, chunk and column.
      std::vector<std::uint8_t> top(kPasses * kChunks * kColumns, 0);
      std::vector<std::atomic<std::size_t>> next(kPasses * kBands);
      std::vector<std::size_t> state(kPasses * kBands, 0);  // plain memory
      std::atomic<bool> stateLost{false};
      std::atomic<bool> outOfOrder{false};
      std::atomic<bool> wrongNote{false};
      // Chunks each band has done, counted before the pipeline counts them.
      std::vector<std::atomic<std::size_t>> finished(kPasses * kBands);
      std::atomic<bool> ranAhead{false};
      runBandPipeline(
          pool, threads, kPasses, kBands, kChunks, kColumns, endsEarly,
          [&](std::size_t pass, std::size_t band, std::size_t chunk,
              const std::uint8_t* in, std::uint8_t* out, bool below) -> bool {
            if (below != (band == 0 || says(pass, band - 1, chunk))) {
              wrongNote = true;
            }
            if (band + 1 < kBands &&
                finished[pass * kBands + band + 1].load() < chunk) {
              ranAhead = true;
            }
            ++runs[(pass * kBands + band) * kChunks + chunk];
            if (next[pass * kBands + band].exchange(chunk + 1) != chunk) {
              outOfOrder = true;
            }
            std::size_t& own = state[pass * kBands + band];
            if (own != chunk * 3) stateLost = true;
            own = (chunk + 1) * 3;
            EXPECT_EQ(in == nullptr, band == 0);
            EXPECT_EQ(out == nullptr, band + 1 == kBands);
            for (std::size_t j = 0; j < kColumns; ++j) {
              const std::uint8_t seed =
                  band == 0 ? static_cast<std::uint8_t>(pass * 7 + chunk + j)
                            : in[j];
              const auto made = static_cast<std::uint8_t>(seed * 3 + 1);
              if (out != nullptr) {
                out[j] = made;
              } else {
                top[(pass * kChunks + chunk) * kColumns + j] = made;
              }
            }
            finished[pass * kBands + band] = chunk + 1;
            return says(pass, band, chunk);
          });
      for (std::size_t pass = 0; pass < kPasses; ++pass) {
        for (std::size_t band = 0; band < kBands; ++band) {
          for (std::size_t chunk = 0; chunk < kChunks; ++chunk) {
            const int r = runs[(pass * kBands + band) * kChunks + chunk].load();
            if (needed(pass, chunk)) {
              ASSERT_EQ(r, 1) << pass << " " << band << " " << chunk;
            } else {
              ASSERT_LE(r, band + 1 == kBands ? 0 : 1)
                  << pass << " " << band << " " << chunk;
            }
          }
        }
      }
      EXPECT_FALSE(outOfOrder.load());
      EXPECT_FALSE(stateLost.load());
      EXPECT_FALSE(wrongNote.load());
      if (endsEarly) {
        EXPECT_FALSE(ranAhead.load());
      }
      for (std::size_t pass = 0; pass < kPasses; ++pass) {
        for (std::size_t chunk = 0; chunk < kChunks && needed(pass, chunk);
             ++chunk) {
          for (std::size_t j = 0; j < kColumns; ++j) {
            auto value = static_cast<std::uint8_t>(pass * 7 + chunk + j);
            for (std::size_t band = 0; band < kBands; ++band) {
              value = static_cast<std::uint8_t>(value * 3 + 1);
            }
            ASSERT_EQ(top[(pass * kChunks + chunk) * kColumns + j], value)
                << "pass " << pass << ", chunk " << chunk << ", column " << j;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvex::detail
