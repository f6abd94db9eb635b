#include "diff/band_pipeline.h"

#include <algorithm>
#include <atomic>
#include <memory>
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

// A count of a band's chunks in the current run (done, or taken by a
// worker), on a cache line of its own.
struct alignas(64) Chunks {
  std::atomic<std::size_t> chunks{0};
};

}  // namespace

// A band's chunks go in order, each once the band below has done it; the
// carries of every chunk of the run are kept, so no band waits for room.
// Which thread sweeps a chunk is decided as it goes. Each worker has bands
// of its own, a run of one pass's, and takes the next chunk of the lowest
// of them that is free and ready; when none is, it takes that of the
// lowest ready band of any pass. Processors do not all run at one speed
// (on a shared machine, at times half of them ran 1.7 times slower than
// the rest), and with a band fixed to a thread a slow one held up every
// band above it: now the others take over its bands' chunks whenever they
// would wait. Working on its own bands keeps their slices of the table in
// the worker's cache: the first middle snake of the unrelated 64 KiB pair
// on 15 threads took 38 to 42 ms so, against 47 to 52 ms when a worker
// went on with whatever band it had swept last. Some chunk can always go
// on (the lowest unfinished band of a pass is ready, or with `endsEarly`
// one above it, below), so on any number of workers that turn up, one
// included, the run ends; nobody waits for a worker that is not running.
//
// A pass that may end early would otherwise have its lower bands run ahead
// of the others as far as the run goes (each worker takes its lowest ready
// band first), and whatever they sweep past the end is wasted: a tenth of
// the chunks of the first middle snake of the unrelated 64 KiB pair. Held
// to a chunk ahead of the band above, they waste half of that, and the
// diffs of the unrelated pair, GPL-2 against GPL-3 and LGPL-2.1 against
// LGPL-3 on all cores took 0.92, 0.91 and 0.91 of their time (the builds
// and drivers, searched, 1.00; two chunks ahead was no better). Some band
// can still always go on: a band held up has done more chunks than the one
// above, whose next chunk is then ready from below unless it is held up in
// turn, and the highest band never is.
//
// A band's state between chunks lives in the sweep's own memory, so the
// next chunk may run on another thread: taking it reads `done` with
// acquire, which the last chunk's release made. What a band returns goes
// to the band above as the carries do; the highest band's true ends the
// pass, stored before its `done`, so whoever takes that band's next chunk
// sees it.
void runBandPipeline(PhasePool& pool, unsigned workers, std::size_t passes,
                     std::size_t bands, std::size_t chunks,
                     std::size_t chunkColumns, bool endsEarly,
                     const BandSweep& sweep, unsigned leading,
                     const std::function<void()>* lead) {
  const std::size_t runChunks = std::min(chunks, kRunChunks);
  // Left unset: a chunk's carries are written before the band above reads
  // them, so the workers, not this thread alone, first touch their pages
  // (well over a megabyte on the largest ranges).
  const std::unique_ptr<std::uint8_t[]> carries(
      new std::uint8_t[passes * (bands - 1) * runChunks * chunkColumns]);
  // The carries from band t - 1 into band t (t >= 1) of chunk c of a run.
  auto carriesInto = [&](std::size_t pass, std::size_t t, std::size_t c) {
    return &carries[((pass * (bands - 1) + (t - 1)) * runChunks + c) *
                    chunkColumns];
  };
  // What band t - 1 returned for chunk c of a run, read by band t.
  const std::unique_ptr<std::uint8_t[]> notes(
      new std::uint8_t[passes * (bands - 1) * runChunks]);
  auto noteInto = [&](std::size_t pass, std::size_t t, std::size_t c) {
    return &notes[(pass * (bands - 1) + (t - 1)) * runChunks + c];
  };
  // The chunks of each pass, until its highest band has ended it.
  std::vector<std::atomic<std::size_t>> ends(passes);
  for (std::atomic<std::size_t>& e : ends) e.store(chunks);
  // Band t of pass p is slot t * passes + p: the lower bands first.
  const std::size_t slots = passes * bands;
  std::vector<Chunks> done(slots);
  std::vector<Chunks> taken(slots);
  for (std::size_t first = 0; first < chunks; first += runChunks) {
    const std::size_t count = std::min(runChunks, chunks - first);
    // The chunks of this run that pass p still has.
    auto limit = [&](std::size_t pass) {
      const std::size_t end = ends[pass].load(std::memory_order_relaxed);
      return end > first ? std::min(count, end - first) : 0;
    };
    bool any = false;
    for (std::size_t pass = 0; pass < passes; ++pass) any |= limit(pass) > 0;
    if (!any) break;
    for (std::size_t s = 0; s < slots; ++s) {
      done[s].chunks.store(0, std::memory_order_relaxed);
      taken[s].chunks.store(0, std::memory_order_relaxed);
    }
    // Takes the next chunk of slot s if it is free and ready, and sweeps it.
    auto tryChunk = [&](std::size_t s) {
      const std::size_t t = s / passes;
      const std::size_t pass = s % passes;
      std::size_t c = done[s].chunks.load(std::memory_order_acquire);
      if (c >= limit(pass)) return false;
      if (taken[s].chunks.load(std::memory_order_relaxed) != c) return false;
      if (t > 0 &&
          done[s - passes].chunks.load(std::memory_order_acquire) <= c) {
        return false;
      }
      if (endsEarly && t + 1 < bands &&
          done[s + passes].chunks.load(std::memory_order_relaxed) < c) {
        return false;
      }
      if (!taken[s].chunks.compare_exchange_strong(c, c + 1,
                                                   std::memory_order_relaxed)) {
        return false;
      }
      const bool mayEnd =
          sweep(pass, t, first + c, t > 0 ? carriesInto(pass, t, c) : nullptr,
                t + 1 < bands ? carriesInto(pass, t + 1, c) : nullptr,
                t == 0 || *noteInto(pass, t, c) != 0);
      if (t + 1 < bands) {
        *noteInto(pass, t + 1, c) = mayEnd ? 1 : 0;
      } else if (mayEnd) {
        ends[pass].store(first + c + 1, std::memory_order_relaxed);
      }
      done[s].chunks.store(c + 1, std::memory_order_release);
      return true;
    };
    const auto pieces =
        static_cast<unsigned>(std::min<std::size_t>(workers, slots));
    pool.run(pieces, [&](unsigned piece) {
      // Leading workers take the highest bands, the last the pipeline fills.
      if (lead != nullptr && first == 0 && piece + leading >= pieces) (*lead)();
      // The worker's own bands, q = pass * bands + band in [ownFrom,
      // ownTo).
      const std::size_t ownFrom = piece * slots / pieces;
      const std::size_t ownTo = (piece + 1) * slots / pieces;
      auto slotOf = [&](std::size_t q) {
        return (q % bands) * passes + q / bands;
      };
      for (unsigned spins = 0;;) {
        bool swept = false;
        for (std::size_t q = ownFrom; q < ownTo && !swept; ++q) {
          swept = tryChunk(slotOf(q));
        }
        if (swept) {
          spins = 0;
          continue;
        }
        // Once every chunk is taken, a worker leaves the rest to those
        // sweeping them (parts of the bisection may want its processor).
        bool left = false;
        for (std::size_t s = 0; s < slots && !swept; ++s) {
          if (taken[s].chunks.load(std::memory_order_relaxed) <
              limit(s % passes)) {
            left = true;
            swept = tryChunk(s);
          }
        }
        if (!left) return;
        if (swept) {
          spins = 0;
        } else if (++spins > 1024) {
          std::this_thread::yield();
        }
      }
    });
  }
}

}  // namespace tarvex::detail
