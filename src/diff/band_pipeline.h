// Internal to the differencing engine: bit-parallel columns swept on
// threads, their words cut into bands that hand each other the carries.
#ifndef TARVEX_DIFF_BAND_PIPELINE_H_
#define TARVEX_DIFF_BAND_PIPELINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarvex {
class PhasePool;
}

namespace tarvex::detail {

// Sweeps chunk `chunk` of one band of one pass. The carries into the
// band's lowest word, one a column of the chunk, are carryIn[0 ..] (null
// for the lowest band); those out of its highest word go to carryOut[0 ..]
// (null for the highest band). Must not throw: a band waits for the one
// below it. Returns whether the pass may end after this chunk, as far as
// the bands up to this one can tell; `below` is what the band below
// returned for the chunk (true for the lowest band).
using BandSweep = std::function<bool(
    std::size_t pass, std::size_t band, std::size_t chunk,
    const std::uint8_t* carryIn, std::uint8_t* carryOut, bool below)>;

// Runs sweep for chunks 0 .. chunks - 1 of bands 0 .. bands - 1 of each of
// `passes` independent passes on up to `workers` of the pool's threads,
// `chunkColumns` columns a chunk. A band does its chunks in order, each
// once the band below has done it, not always on the same thread; bands of
// a pass never run the same chunk at once. More bands than workers let the
// faster threads take more of them. A pass ends after the first chunk for
// which its highest band returns true: no band starts a later chunk of it,
// though lower bands may have swept some already. With `endsEarly`, a band
// below the highest starts a chunk only once the band above has done the
// chunks before it, so that a pass that ends leaves few chunks swept for
// nothing.
//
// With `lead`, the last `leading` pieces of the pool's call (at most
// `workers`, and at most the bands of all passes) run it first and then
// join the others: other work for some of the threads while the pipeline
// fills, which holds up no band, since they have taken none yet.
void runBandPipeline(PhasePool& pool, unsigned workers, std::size_t passes,
                     std::size_t bands, std::size_t chunks,
                     std::size_t chunkColumns, bool endsEarly,
                     const BandSweep& sweep, unsigned leading = 0,
                     const std::function<void()>* lead = nullptr);

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_BAND_PIPELINE_H_
