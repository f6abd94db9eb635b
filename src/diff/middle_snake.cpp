// The middle-snake search: a forward and a backward search, one distance at
// a time, until they meet.
#include <algorithm>
#include <functional>
#include <limits>

#include "diff/core.h"
#include "diff/phase_pool.h"
#include "diff/processor_budget.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

// Diagonals per participant below which a phase stays on one thread: a
// hand-off costs about as much as sweeping a thousand diagonals.
constexpr std::int64_t kDiagonalsPerThread = 1024;

// Slices one phase may be cut into; the hits of each are kept on the stack.
constexpr unsigned kMostSlices = 64;

// Where slice `slice` of `slices` nearly equal slices of the ranks [0, n)
// begins; slice `slices` begins at n.
std::int64_t sliceStart(std::int64_t n, unsigned slice, unsigned slices) {
  return n * slice / slices;
}

// The search itself, for one cell type. Each distance is one phase in
// which every participant takes a slice of the ranks: it first checks the
// previous distance's backward values for a meeting (even totals), then
// sweeps its slice forward and backward, then checks its new forward
// values against the previous backward ones (odd totals). Slices read only
// the previous distance's arrays, which nobody writes during the phase, so
// the result cannot depend on the number of threads: of all meetings at
// the first distance that has one, the lowest diagonal wins, exactly as a
// sweep in increasing diagonal order would find it.
//
// A search that ends at distance d without a meeting has proved that more
// than 2d - 1 (odd totals) or 2d - 2 (even) bytes differ; `differing`, if
// set, hears that bound as it rises and the exact distance at the end.
template <typename Cell>
SnakePoint search(const SearchRange& g, const SweepSteps<Cell>& steps,
                  std::vector<Cell>* fwd, std::vector<Cell>* bwd,
                  PhasePool* phases, const ProcessorBudget* budget,
                  const std::function<void(std::uint64_t, bool)>* differing) {
  auto tell = [differing](std::int64_t bytes, bool exact) {
    if (differing != nullptr) {
      (*differing)(static_cast<std::uint64_t>(bytes), exact);
    }
  };
  // Rank shift between the two searches on a common diagonal.
  const std::int64_t oddShift = -((g.delta + 1) / 2);  // backward rank of i
  const std::int64_t evenShift = g.delta / 2;          // forward rank of i
  const unsigned threads =
      phases != nullptr ? std::min(phases->size(), kMostSlices) : 1;

  for (std::int64_t d = 0; d <= g.dLast + 1; ++d) {
    std::vector<Cell>& fCur = fwd[d & 1];
    std::vector<Cell>& bCur = bwd[d & 1];
    const std::size_t need = static_cast<std::size_t>(d) + 1;
    if (fCur.size() < need) fCur.resize(std::max(need, 2 * fCur.size()));
    if (bCur.size() < need) bCur.resize(std::max(need, 2 * bCur.size()));
    const Cell* fPrev = fwd[(d + 1) & 1].data();
    const Cell* bPrev = bwd[(d + 1) & 1].data();
    Cell* f = fCur.data();
    Cell* b = bCur.data();
    const bool sweep = d <= g.dLast;  // the last phase only checks

    // Processors busy with other parts of the bisection are left alone.
    // The number of slices never changes the result, only its speed.
    const unsigned spare = budget != nullptr ? budget->idle() : threads - 1;
    const unsigned most = std::min(threads, 1 + spare);
    const unsigned slices = static_cast<unsigned>(
        std::clamp<std::int64_t>((d + 1) / kDiagonalsPerThread, 1, most));
    std::int64_t evenHit[kMostSlices];
    std::int64_t oddHit[kMostSlices];
    auto phase = [&](unsigned p) {
      evenHit[p] = -1;
      oddHit[p] = -1;
      if (!g.odd && d >= 1) {
        // Backward ranks [0, d - 1] at distance d - 1 whose forward rank
        // i + evenShift lies in [0, d - 1].
        const std::int64_t lo = std::max(sliceStart(d, p, slices), -evenShift);
        const std::int64_t hi =
            std::min(sliceStart(d, p + 1, slices), d - evenShift);
        if (lo < hi) {
          // low = backward, high = forward shifted onto the same rank.
          evenHit[p] = steps.firstMeeting(bPrev, 0, fPrev, evenShift, lo, hi);
        }
      }
      if (!sweep) return;
      const std::int64_t lo = sliceStart(d + 1, p, slices);
      const std::int64_t hi = sliceStart(d + 1, p + 1, slices);
      steps.forward(g, d, fPrev, f, lo, hi);
      steps.backward(g, d, bPrev, b, lo, hi);
      if (g.odd && d >= 1) {
        // Forward ranks whose backward rank i + oddShift at distance d - 1
        // lies in [0, d - 1].
        const std::int64_t mlo = std::max(lo, -oddShift);
        const std::int64_t mhi = std::min(hi, d - oddShift);
        if (mlo < mhi) {
          // low = backward shifted onto forward ranks, high = forward.
          oddHit[p] = steps.firstMeeting(bPrev, oddShift, f, 0, mlo, mhi);
        }
      }
    };
    if (slices > 1) {
      phases->run(slices, phase);
    } else {
      phase(0);
    }
    for (unsigned p = 0; p < slices; ++p) {
      if (evenHit[p] >= 0) {
        // Met at distance d - 1 on backward rank evenHit[p].
        const std::int64_t k = g.bmid - (d - 1) + 2 * evenHit[p];
        const std::int64_t x = fPrev[evenHit[p] + evenShift];
        tell(2 * (d - 1), true);
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)};
      }
    }
    for (unsigned p = 0; p < slices; ++p) {
      if (oddHit[p] >= 0) {
        const std::int64_t k = g.fmid - d + 2 * oddHit[p];
        const std::int64_t x = f[oddHit[p]];
        tell(2 * d - 1, true);
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)};
      }
    }
    tell(g.odd ? 2 * d + 1 : 2 * d, false);
  }
  // A meeting is always found by distance ceil(D / 2) <= dLast; this line
  // only keeps the function total.
  return {static_cast<std::int32_t>(g.aLo), static_cast<std::int32_t>(g.bLo)};
}

// Off-rectangle diagonals run at most dLast past the range's ends, so
// 32-bit cells hold a search while that stays in their range (always,
// below 1 GiB inputs); the 2 is a step's margin on either side.
bool cells32Hold(const SearchRange& g) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  return g.aHi + g.dLast + 2 < kMax && g.bHi + g.dLast + 2 < kMax &&
         g.aLo - g.dLast - 2 > -kMax && g.bLo - g.dLast - 2 > -kMax;
}

}  // namespace

// Runs the forward search from (aLo, bLo) and the backward search from
// (aHi, bHi) one distance at a time until their furthest points overlap on
// a diagonal. The forward search checks for a meeting when the total
// length is odd and the backward one when it is even, since only then can
// both have spent the same distance. Each distance reads only what the
// same call wrote at the distance before, so nothing needs clearing
// between calls. The result is the forward search's end of snake on the
// meeting diagonal, never the backward search's point.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           Frontier& forward, Frontier& backward,
                           const SearchSetup& setup, SnakeMemory* memory) {
  SearchRange g;
  g.A = reinterpret_cast<const unsigned char*>(a.bytes.data());
  g.B = reinterpret_cast<const unsigned char*>(b.bytes.data());
  g.lenA = static_cast<std::int64_t>(a.bytes.size());
  g.lenB = static_cast<std::int64_t>(b.bytes.size());
  g.aLo = aLo;
  g.aHi = aHi;
  g.bLo = bLo;
  g.bHi = bHi;
  g.fmid = std::int64_t{aLo} - bLo;
  g.bmid = std::int64_t{aHi} - bHi;
  g.delta = g.bmid - g.fmid;
  const std::int64_t total =
      (std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo);
  g.odd = (total & 1) != 0;
  g.dLast = total / 2 + 1;
  g.memory = memory;
  // A sweep forced to 32-bit cells was chosen for inputs that they hold;
  // should it meet a larger search all the same, that search runs on 64.
  const Sweep& sweep = setup.sweep;
  if (sweep.cells().value_or(CellWidth::Bits32) == CellWidth::Bits32 &&
      cells32Hold(g)) {
    return search(g, sweep.steps<std::int32_t>(), forward.cells<std::int32_t>(),
                  backward.cells<std::int32_t>(), setup.phases, setup.budget,
                  setup.differing);
  }
  return search(g, sweep.steps<std::int64_t>(), forward.cells<std::int64_t>(),
                backward.cells<std::int64_t>(), setup.phases, setup.budget,
                setup.differing);
}

}  // namespace tarvex
