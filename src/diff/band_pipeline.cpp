#include "diff/band_pipeline.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "diff/phase_pool.h"

namespace tarvex::detail {

namespace {

// Chunks a pipeline runs between two calls of the pool: the carries of
// that many chunks are kept for every boundary between bands (128 KiB a
// boundary at 1,024 columns a chunk), and each call fills the pipeline
// anew, which idles band t for t chunks.
constexpr std::size_t kRunChunks = 128;

// Chunks a band has done in the current run, on a cache line of its own.
struct alignas(64) Done {
  std::atomic<std::size_t> chunks{0};
};

}  // namespace

// A band waits only for the band below it in its own pass, never for one
// above: the carries of every chunk of the run are kept, so no band waits
// for room. The pool's pieces are claimed in increasing order and run to
// their end on the thread that claimed them, and piece band * passes +
// pass waits only for a piece of a lower number, so some piece can always
// go on: on any number of threads that turn up, one included, the run
// ends. Each band goes at its own pace: a band whose chunk costs more (the
// columns' walk near zero lies in a few words of each column, and moves
// across the bands) holds up only the bands above it, for that chunk, where
// a barrier after each chunk of every band made every band wait for the
// slowest of each round.
void runBandPipeline(PhasePool& pool, std::size_t passes, std::size_t bands,
                     std::size_t chunks, std::size_t chunkColumns,
                     const BandSweep& sweep) {
  const std::size_t runChunks = std::min(chunks, kRunChunks);
  std::vector<std::uint8_t> carries(passes * (bands - 1) * runChunks *
                                    chunkColumns);
  // The carries from band t - 1 into band t (t >= 1) of chunk c of a run.
  auto carriesInto = [&](std::size_t pass, std::size_t t, std::size_t c) {
    return &carries[((pass * (bands - 1) + (t - 1)) * runChunks + c) *
                    chunkColumns];
  };
  std::vector<Done> done(passes * bands);
  for (std::size_t first = 0; first < chunks; first += runChunks) {
    const std::size_t count = std::min(runChunks, chunks - first);
    for (Done& d : done) d.chunks.store(0, std::memory_order_relaxed);
    pool.run(static_cast<unsigned>(passes * bands), [&](unsigned piece) {
      const std::size_t t = piece / passes;
      const std::size_t pass = piece % passes;
      const Done* below = t > 0 ? &done[pass * bands + t - 1] : nullptr;
      Done& mine = done[pass * bands + t];
      for (std::size_t c = 0; c < count; ++c) {
        if (below != nullptr) {
          for (unsigned spins = 0;
               below->chunks.load(std::memory_order_acquire) <= c; ++spins) {
            if (spins > 1024) std::this_thread::yield();
          }
        }
        sweep(pass, t, first + c, t > 0 ? carriesInto(pass, t, c) : nullptr,
              t + 1 < bands ? carriesInto(pass, t + 1, c) : nullptr);
        mine.chunks.store(c + 1, std::memory_order_release);
      }
    });
  }
}

}  // namespace tarvex::detail
