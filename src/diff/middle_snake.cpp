// The middle-snake search: a forward and a backward search, one distance at
// a time, until they meet.
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "diff/balanced_cuts.h"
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

// Distances one threaded block sweeps between two hand-offs. Odd, so that
// a block's last distance lands in the other row of each direction than
// the one its first distance reads: the rows stay as a one-distance
// phase leaves them.
constexpr std::int64_t kBlockDistances = 63;

// Diagonals per slice below which a block is not cut: a slice also sweeps
// up to kBlockDistances diagonals on either side of its own (the cells its
// own ones depend on; kBlockDistances more a distance on average), which
// must stay small against its share. At four times that the processors a
// smaller share brings in still win: two builds of a C program diff 10%
// faster on all cores than at sixteen times, texts 3%.
constexpr std::int64_t kBlockSliceDiagonals = 4 * kBlockDistances;

// Where slice `slice` of `slices` nearly equal slices of the ranks
// [lo, hi) begins; slice `slices` begins at hi.
std::int64_t sliceStart(std::int64_t lo, std::int64_t hi, unsigned slice,
                        unsigned slices) {
  return lo + (hi - lo) * slice / slices;
}

// Halves rounded down and up; >> of a negative value rounds down.
std::int64_t floorHalf(std::int64_t v) { return v >> 1; }
std::int64_t ceilHalf(std::int64_t v) { return -((-v) >> 1); }

// The ranks [lo, hi) of one distance that a search sweeps.
struct Ranks {
  std::int64_t lo;
  std::int64_t hi;
};

Ranks intersect(Ranks a, Ranks b) {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

// The ranks at distance e of the diagonals [kLo, kHi), for a search around
// diagonal `mid` (fmid forward, bmid backward): rank i is diagonal
// mid - e + 2i.
Ranks ranksOf(std::int64_t kLo, std::int64_t kHi, std::int64_t mid,
              std::int64_t e) {
  return {ceilHalf(kLo - mid + e), ceilHalf(kHi - mid + e)};
}

// Pruning by a bound U on D, the differing bytes of the range (the length
// of a shortest edit path through it).
//
// A forward path that has spent d edits on diagonal k needs at least
// |k - bmid| more to reach the end, so forward cell (d, k) is kept only
// if d + |k - bmid| <= U; likewise backward cell (d, k) only if
// d + |k - fmid| <= U. Each kept cell reads only kept cells: cell (d, k)
// reads (d - 1, k - 1) and (d - 1, k + 1), and each of those is at most
// one diagonal further out with one edit less, so it satisfies the same
// inequality. By induction every kept cell holds exactly the value of the
// unpruned search, and the meeting tests, run on kept cells only, see a
// subset of the unpruned search's meetings, in the same order.
//
// The unpruned search ends at its first meeting, whose total
// L = d_forward + d_backward is D (which is why a meeting lies on a
// shortest path). Both of its cells are kept when U >= D:
// in the odd test the forward cell is at |k - fmid| <= d and the backward
// one at |k - bmid| <= d - 1, so d + |k - bmid| <= 2d - 1 = L, and
// (d - 1) + |k - fmid| <= L; the even test is the same with d for d - 1.
// Every meeting the pruned search sees is one the unpruned search would
// see at the same place in the order, so its first is the same meeting:
// same distance, same diagonal, same point.
//
// The meetings come in order of L, so with U < D every meeting the pruned
// search can see has L >= D > U. Accepting only a meeting with L <= U
// makes a wrong bound harmless: the search finds none, and the range is
// searched again without a bound.
struct Pruning {
  std::int64_t bound;  // U; the largest total a meeting may have
  std::int64_t delta;

  // Forward rank i is diagonal fmid - d + 2i, which lies 2i - d - delta
  // from bmid: keep |2i - d - delta| <= U - d.
  Ranks forward(std::int64_t d) const {
    return {std::max<std::int64_t>(0, ceilHalf(delta - bound + 2 * d)),
            std::min(d, floorHalf(delta + bound)) + 1};
  }
  // Backward rank i is diagonal bmid - d + 2i, 2i - d + delta from fmid:
  // keep |2i - d + delta| <= U - d.
  Ranks backward(std::int64_t d) const {
    return {std::max<std::int64_t>(0, ceilHalf(2 * d - delta - bound)),
            std::min(d, floorHalf(bound - delta)) + 1};
  }
};

// Rows handed on (HandedRows in core.h).
//
// A part's search over a smaller rectangle from the same corner computes
// the very cells the range's search did, where those stay inside the
// part's rectangle. Forward, say the part ends at (aHi', bHi'), within the
// range's (aHi, bHi), and keeps the cells of a shortest path of D' under
// D' exactly (Pruning). Every cell it keeps was kept by the range's search:
// the part's end lies on the range's diagonal path at distance D - D' from
// the range's end, so |bmid' - bmid| <= D - D', and d + |k - bmid'| <= D'
// gives d + |k - bmid| <= D. Suppose every kept cell of distance s, as the
// range's search left it, has x <= aHi' and y <= bHi'. Then so does every
// kept cell of a distance below s: both coordinates of a cell are at most
// those of the cell one distance on and one diagonal nearer bmid' (a step
// right keeps y and adds one to x, a step down the reverse), which is kept
// too, so a cell outside would put one outside at distance s. A cell
// inside the part's rectangle is one the part computes alike: it starts
// from the same two cells, and its snake, which the range's search ended
// at a differing byte pair or at the range's end, also ended inside, where
// the part's search stops it too (at a differing pair, or at its own end,
// which the range's end can only reach by being the same). So the part's
// kept cells of distance s are the row, and it need not sweep that
// direction at all up to s. The backward search is the mirror.
//
// Rows are kept down to this distance; a search that short costs less
// than handing them on.
constexpr std::int64_t kLeastKeptDistance = 16;

// The distances at which a range's search with exactly `total` differing
// bytes ends: the forward search at ceil(total / 2), which is then also the
// first part's total, and the backward one at floor(total / 2), the second
// part's. (Odd totals meet in the forward step of distance (total + 1) / 2,
// even ones in the test of distance total / 2 at the next phase.)
std::int64_t forwardStop(std::int64_t total) { return ceilHalf(total); }
std::int64_t backwardStop(std::int64_t total) { return floorHalf(total); }

// The distances the parts' searches that start at the same corner will end
// at, in increasing order: the first part's forward search ends at
// forwardStop(forwardStop(total)), its own first part's at the next one,
// and so on; the second parts' backward searches likewise.
template <typename Next>
std::vector<std::int64_t> partStops(std::int64_t stop, Next next) {
  std::vector<std::int64_t> out;
  for (std::int64_t s = next(stop); s >= kLeastKeptDistance; s = next(s)) {
    out.push_back(s);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The row of `rows` for distance s, if it comes from `corner` and holds the
// cells of ranks `kept` all inside the rectangle (`inside`).
template <typename Inside>
const KeptRow* usableRow(const KeptRows& rows, SnakePoint corner,
                         std::int64_t s, Ranks kept, Inside inside) {
  if (rows.corner != corner || kept.lo >= kept.hi) return nullptr;
  for (const KeptRow& row : rows.rows) {
    if (row.distance != s) continue;
    const auto size = static_cast<std::int64_t>(row.x.size());
    if (kept.lo < row.lo || kept.hi > row.lo + size) return nullptr;
    for (std::int64_t i = kept.lo; i < kept.hi; ++i) {
      if (!inside(i, row.x[static_cast<std::size_t>(i - row.lo)])) {
        return nullptr;
      }
    }
    return &row;
  }
  return nullptr;
}

// Guides and bands (KeptRows in core.h): trimming the one direction a
// search sweeps when the other is handed on.
//
// Take a range with exactly D differing bytes whose forward row at its
// stop is handed on, so that only its backward search is swept, and some
// rows of the full forward search from the same corner. Say Cf(p) is the
// fewest edits from the start to p, and F_c(k) the furthest x on diagonal
// k with Cf <= c. Cf never falls along a diagonal (a path to the point one
// step on, cut where it first crosses the diagonal, reaches the point
// before with no more edits), so the points of k with Cf <= c are those up
// to F_c(k). Call a backward cell (e, k), with point q, essential when
// Cf(q) <= D - e: the cells of every shortest path are. The neighbour of
// distance e - 1 a cell takes its value from is then essential too: its
// point is one edit and a snake from q, so its Cf is at most Cf(q) + 1. So
// if cells that are not essential are left out, and a cell that would read
// one reads its other neighbour alone (as the outermost diagonals do),
// every essential cell still holds the full search's value, by induction
// on e, and every other cell a value no better (an x no smaller): a step
// from a worse start and then a snake ends no further on. A meeting at the
// stop lies on a shortest path, so its backward cell is essential and
// exact, and a worse cell meets nothing that the full one would not: the
// first meeting is the same, on the same diagonal, at the same point. The
// rows this search keeps for its parts hold their essential cells exactly
// (a part's shortest paths are pieces of the range's), so they are handed
// on, cells left out set to the worst value of their diagonal.
//
// The test: a guide of distance m >= D - e bounds F_{D-e}(k) from above,
// as F only grows with the distance (the guide's search may run past this
// range's end, which only raises it): by F_m(k) on a diagonal of the
// guide's, else by min(F_m(k + 1) - 1, F_m(k - 1)), the steps each cell of
// distance m takes from diagonal k at m - 1 (a diagonal's Cf are all of
// one parity, so F_{m-1}(k) = F_m(k) there); a diagonal out of the
// guide's reach is out of reach in m edits. A backward cell whose x lies
// beyond that bound is not essential. Only the outermost cells of a
// distance are tested and left out, so that the cells swept stay one run
// of ranks. The forward search of a range whose backward row is handed on
// is trimmed the same way, by guides from its end.
//
// A trimmed search keeps the band of ranks it kept at every distance, for
// the parts that share its swept corner. Take a part Q of such a range R
// that ends where R ends (R swept backward), from a point P of a shortest
// path of R, with D_Q differing bytes, and a forward cell of Q at distance
// d, diagonal k, point p, essential in Q: Cb(p) <= D_Q - d = c (Cb to the
// common end). R's backward cell (c, k) holds the nearest point q of k
// before p with Cb <= c, so Cf_R(q) <= Cf_R(p) <= Cf_R(P) + d = D_R - c:
// that cell is essential in R, so R kept it. A cell of Q whose diagonal
// lies outside R's band at c is then not essential in Q. The parts of Q
// and the part that starts where R starts are the same argument again, so
// every search below the first one trims.

// The first guide at distance c or beyond: the nearest bound from above.
const GuideRow* guideFrom(const std::vector<GuideRow>& guides, std::int64_t c) {
  const auto it = std::lower_bound(
      guides.begin(), guides.end(), c,
      [](const GuideRow& row, std::int64_t v) { return row.distance < v; });
  return it == guides.end() ? nullptr : &*it;
}

// Whether the cell of the swept direction at distance e on diagonal k, with
// value x, may be essential in a range of `total` differing bytes, by the
// guides or bands of the other direction (`from`, around diagonal `mid`,
// the other corner's). By guides, a forward cell needs x at or past their
// backward bound, a backward one x at or before their forward bound.
bool mayBeEssential(const KeptRows& from, std::int64_t mid, bool cellForward,
                    std::int64_t total, std::int64_t e, std::int64_t k,
                    std::int64_t x) {
  if (from.guides.empty()) {
    // The band of distance c = total - e. k lies on a rank of c: k - mid
    // and c have one parity, as D and the difference of the lengths do.
    const std::int64_t c = total - e;
    if (c < 0 || c >= static_cast<std::int64_t>(from.bands.size())) {
      return true;
    }
    const std::int64_t twice = k - mid + c;
    if ((twice & 1) != 0) return true;
    const KeptBand band = from.bands[static_cast<std::size_t>(c)];
    return twice / 2 >= band.lo && twice / 2 < band.hi;
  }
  const std::vector<GuideRow>& guides = from.guides;
  const GuideRow* row = guideFrom(guides, total - e);
  if (row == nullptr) return true;
  const std::int64_t m = row->distance;
  const std::int64_t twice = k - mid + m;  // twice the guide's rank of k
  auto cell = [&](std::int64_t t, std::int64_t& v) {
    if (t < 0 || t > 2 * m) return false;
    v = row->x[static_cast<std::size_t>(t / 2)];
    return true;
  };
  std::int64_t v = 0;
  if ((twice & 1) == 0) {
    if (!cell(twice, v)) return false;
    return cellForward ? x >= v : x <= v;
  }
  std::int64_t below = 0;  // diagonal k - 1
  std::int64_t above = 0;  // diagonal k + 1
  const bool hasBelow = cell(twice - 1, below);
  const bool hasAbove = cell(twice + 1, above);
  if (!hasBelow && !hasAbove) return false;
  if (cellForward) {
    // Backward cells of distance m: from k a step left to k - 1, or up
    // to k + 1, so B_{m-1}(k) >= B_m(k - 1) + 1 and >= B_m(k + 1).
    const std::int64_t least = std::max(
        hasBelow ? below + 1 : std::numeric_limits<std::int64_t>::min(),
        hasAbove ? above : std::numeric_limits<std::int64_t>::min());
    return x >= least;
  }
  // Forward: a step right to k + 1, or down to k - 1.
  const std::int64_t most =
      std::min(hasAbove ? above - 1 : std::numeric_limits<std::int64_t>::max(),
               hasBelow ? below : std::numeric_limits<std::int64_t>::max());
  return x <= most;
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
// With a bound, only the ranks Pruning keeps are swept and tested; none
// found under the bound returns nothing.
//
// A search that ends at distance d without a meeting has proved that more
// than 2d - 1 (odd totals) or 2d - 2 (even) bytes differ. A pruned one has
// too: with U >= D it sees the unpruned search's first meeting, and with
// U < D it gives up before 2d - 1 (2d - 2) passes U. `differing`, if set,
// hears that bound as it rises past `told`, and the exact distance at the
// end.
template <typename Cell>
std::optional<MiddleSnake> search(
    const SearchRange& g, const SweepSteps<Cell>& steps, std::vector<Cell>* fwd,
    std::vector<Cell>* bwd, const SearchSetup& setup,
    std::optional<std::int64_t> bound, std::int64_t& told, HandedRows* handed,
    std::optional<std::int64_t> cap) {
  auto tell = [&setup, &told](std::int64_t bytes, bool exact) {
    if (setup.differing != nullptr && (exact || bytes > told)) {
      told = bytes;
      (*setup.differing)(static_cast<std::uint64_t>(bytes), exact);
    }
  };
  std::function<void(std::int64_t)> handOn = [](std::int64_t) {};
  auto found = [&](std::int64_t x, std::int64_t k, std::int64_t before,
                   std::int64_t total) {
    tell(total, true);
    handOn(total);
    return MiddleSnake{
        {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)},
        before,
        total};
  };
  // Rank shift between the two searches on a common diagonal.
  const std::int64_t oddShift = -((g.delta + 1) / 2);  // backward rank of i
  const std::int64_t evenShift = g.delta / 2;          // forward rank of i
  PhasePool* const phases = setup.phases;
  const unsigned threads =
      phases != nullptr ? std::min(phases->size(), kMostSlices) : 1;
  // Slices a sweep may be cut into: the processors this part holds and
  // those idle; processors busy with other parts of the bisection are left
  // alone.
  auto mostSlices = [&] {
    if (setup.budget == nullptr) return threads;
    return std::min(threads, std::max(1u, setup.held) + setup.budget->idle());
  };
  // Without a bound every rank of every distance is kept.
  const Pruning pruning{bound.value_or(0), g.delta};
  auto forwardRanks = [&](std::int64_t d) {
    return bound ? pruning.forward(d) : Ranks{0, d + 1};
  };
  auto backwardRanks = [&](std::int64_t d) {
    return bound ? pruning.backward(d) : Ranks{0, d + 1};
  };
  // The least total a meeting found in phase d can have.
  auto leastTotal = [&](std::int64_t d) {
    return g.odd ? 2 * d - 1 : 2 * d - 2;
  };
  Ranks fLast{0, 0};  // what the previous distance kept
  Ranks bLast{0, 0};

  // Rows handed on: a direction with a usable row is not swept up to its
  // distance, where the row is put in; a direction swept keeps the rows its
  // parts can use. Rows come with an exact bound, and then no meeting can
  // come before the phase where the least total reaches it: the tests wait
  // for that phase, which saves them, and never see the cells left
  // unswept.
  const KeptRow* fGiven = nullptr;
  const KeptRow* bGiven = nullptr;
  std::vector<std::int64_t> fStops;
  std::vector<std::int64_t> bStops;
  std::vector<KeptRow> fTaken;
  std::vector<KeptRow> bTaken;
  if (handed != nullptr && bound) {
    const std::int64_t fs = forwardStop(*bound);
    const std::int64_t bs = backwardStop(*bound);
    fGiven = usableRow(
        handed->forward,
        {static_cast<std::int32_t>(g.aLo), static_cast<std::int32_t>(g.bLo)},
        fs, forwardRanks(fs), [&](std::int64_t i, std::int64_t x) {
          return x <= g.aHi && x - (g.fmid - fs + 2 * i) <= g.bHi;
        });
    bGiven = usableRow(
        handed->backward,
        {static_cast<std::int32_t>(g.aHi), static_cast<std::int32_t>(g.bHi)},
        bs, backwardRanks(bs), [&](std::int64_t i, std::int64_t x) {
          return x >= g.aLo && x - (g.bmid - bs + 2 * i) >= g.bLo;
        });
    if (fGiven == nullptr) fStops = partStops(fs, forwardStop);
    if (bGiven == nullptr) bStops = partStops(bs, backwardStop);
  }
  // A direction swept while the other is handed on is trimmed by the
  // guides or bands of the other's corner (usableRow checked that corner).
  auto guiding = [](const KeptRows& rows) {
    return !rows.guides.empty() || !rows.bands.empty();
  };
  const KeptRows* const trimsBackward =
      fGiven != nullptr && bGiven == nullptr && guiding(handed->forward)
          ? &handed->forward
          : nullptr;
  const KeptRows* const trimsForward =
      bGiven != nullptr && fGiven == nullptr && guiding(handed->backward)
          ? &handed->backward
          : nullptr;
  const bool trimming = trimsBackward != nullptr || trimsForward != nullptr;
  // The bands a trimmed direction keeps, distance by distance, for the
  // parts that share its corner.
  std::vector<KeptBand> fBands;
  std::vector<KeptBand> bBands;
  // Without a bound (the first search of a diff, before anyone knows how
  // many bytes differ) the distances the parts will stop at are known only
  // at the meeting. So the search keeps some of its rows on the way, spread
  // evenly over the distances swept so far, and at the meeting sweeps again
  // from the nearest one at or below each distance a part wants, exactly as
  // it swept the first time: the cells come out the same. More marks cost
  // memory, fewer a longer sweep again.
  constexpr std::size_t kMostMarks = 32;
  struct Mark {
    std::int64_t distance;
    std::vector<Cell> x;  // every rank: the search keeps them all
  };
  struct Marks {
    std::vector<Mark> rows;
    std::int64_t stride = kLeastKeptDistance;
  };
  Marks fMarks;
  Marks bMarks;
  const bool marking = handed != nullptr && !bound;
  auto mark = [&](Marks& marks, std::int64_t d, const Cell* cells) {
    const std::int64_t last =
        marks.rows.empty() ? 0 : marks.rows.back().distance;
    if (!marking || d - last < marks.stride) return;
    marks.rows.push_back({d, std::vector<Cell>(cells, cells + d + 1)});
    if (marks.rows.size() > kMostMarks) {
      // Every second mark goes, and the next ones are twice as far apart.
      std::size_t kept = 0;
      for (std::size_t r = 1; r < marks.rows.size(); r += 2) {
        marks.rows[kept++] = std::move(marks.rows[r]);
      }
      marks.rows.resize(kept);
      marks.stride *= 2;
    }
  };
  // The last mark at or below distance s (none: -1, from distance 0).
  auto markBelow = [](const Marks& marks, std::int64_t s) -> const Mark* {
    const Mark* best = nullptr;
    for (const Mark& m : marks.rows) {
      if (m.distance <= s && (best == nullptr || m.distance > best->distance)) {
        best = &m;
      }
    }
    return best;
  };
  // Ranks [lo, hi) of the row of distance s, swept again from the mark
  // `from` (markBelow; none: from distance 0), into `out`. Rank i of a
  // distance reads ranks i - 1 and i of the one before, so distance e
  // sweeps ranks [lo - (s - e), hi): the cells those of s depend on, each
  // made from the same two cells as the first time, so the same.
  auto replay = [&](const Mark* from, std::int64_t s, bool isForward,
                    std::int64_t lo, std::int64_t hi, std::int64_t* out) {
    std::vector<Cell> prev(static_cast<std::size_t>(s) + 1);
    std::vector<Cell> cur(static_cast<std::size_t>(s) + 1);
    std::int64_t e = -1;
    if (from != nullptr) {
      std::copy(from->x.begin(), from->x.end(), prev.begin());
      e = from->distance;
    }
    auto* const step = isForward ? steps.forward : steps.backward;
    std::uint64_t cells = 0;
    for (++e; e <= s; ++e) {
      const std::int64_t first = std::max<std::int64_t>(0, lo - (s - e));
      const std::int64_t last = std::min(e + 1, hi);
      step(g, e, prev.data(), cur.data(), first, last);
      cells += static_cast<std::uint64_t>(last - first);
      std::swap(prev, cur);
    }
    if (setup.visited != nullptr) {
      setup.visited->fetch_add(cells, std::memory_order_relaxed);
    }
    std::copy(prev.begin() + static_cast<std::ptrdiff_t>(lo),
              prev.begin() + static_cast<std::ptrdiff_t>(hi), out);
  };
  // A meeting hands on the rows taken, or leaves the ones given in place.
  handOn = [&](std::int64_t total) {
    if (marking) {
      const std::vector<std::int64_t> fs =
          partStops(forwardStop(total), forwardStop);
      const std::vector<std::int64_t> bs =
          partStops(backwardStop(total), backwardStop);
      // Each row is swept on its own, so the rows may go to the threads,
      // and a row that costs more than half a thread's share goes in slices
      // of its ranks (so that the last pieces to end are short), none
      // narrower than the distances it sweeps again (the cells a slice
      // sweeps beyond its own). The cost, in cells, is counted in floating
      // point: it can pass what 64 bits hold, and it decides only the cut.
      std::vector<KeptRow> rows(fs.size() + bs.size());
      struct Piece {
        std::size_t row;
        std::int64_t lo;
        std::int64_t hi;
      };
      std::vector<Piece> pieces;
      const unsigned helpers = phases != nullptr ? mostSlices() : 1;
      std::vector<const Mark*> from(rows.size());
      std::vector<std::int64_t> again(rows.size());  // distances swept again
      double cost = 0;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const bool isForward = r < fs.size();
        const std::int64_t stop = isForward ? fs[r] : bs[r - fs.size()];
        from[r] = markBelow(isForward ? fMarks : bMarks, stop);
        again[r] = stop - (from[r] != nullptr ? from[r]->distance : -1);
        rows[r] = {
            stop, 0,
            std::vector<std::int64_t>(static_cast<std::size_t>(stop) + 1)};
        cost += static_cast<double>(again[r]) * static_cast<double>(stop + 1);
      }
      const double share = cost / (2.0 * helpers);  // <= 2 * helpers cuts
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int64_t stop = rows[r].distance;
        const auto wanted = static_cast<std::int64_t>(
            static_cast<double>(again[r]) * static_cast<double>(stop + 1) /
            std::max(share, 1.0));
        const std::int64_t slices = std::clamp<std::int64_t>(
            std::min(wanted, (stop + 1) / std::max<std::int64_t>(1, again[r])),
            1, helpers);
        for (std::int64_t p = 0; p < slices; ++p) {
          pieces.push_back(
              {r,
               sliceStart(0, stop + 1, static_cast<unsigned>(p),
                          static_cast<unsigned>(slices)),
               sliceStart(0, stop + 1, static_cast<unsigned>(p + 1),
                          static_cast<unsigned>(slices))});
        }
      }
      auto sweepPiece = [&](unsigned q) {
        const Piece& piece = pieces[q];
        const bool isForward = piece.row < fs.size();
        KeptRow& row = rows[piece.row];
        replay(from[piece.row], row.distance, isForward, piece.lo, piece.hi,
               row.x.data() + piece.lo);
      };
      const auto count = static_cast<unsigned>(pieces.size());
      if (phases != nullptr && count > 1 && helpers > 1) {
        phases->run(count, sweepPiece);
      } else {
        for (unsigned q = 0; q < count; ++q) sweepPiece(q);
      }
      const auto split = rows.begin() + static_cast<std::ptrdiff_t>(fs.size());
      // The marks, whole rows of this search, go on as guides: moved, or
      // copied into 32-bit cells where every value fits (a search on 64-bit
      // cells whose values do not hands none).
      auto guides = [](Marks& marks) {
        std::vector<GuideRow> out;
        out.reserve(marks.rows.size());
        for (Mark& m : marks.rows) {
          if constexpr (std::is_same_v<Cell, std::int32_t>) {
            out.push_back({m.distance, std::move(m.x)});
          } else {
            constexpr std::int64_t kMost =
                std::numeric_limits<std::int32_t>::max();
            GuideRow row{m.distance, {}};
            row.x.reserve(m.x.size());
            for (const Cell v : m.x) {
              if (v > kMost || v < -kMost) return std::vector<GuideRow>{};
              row.x.push_back(static_cast<std::int32_t>(v));
            }
            out.push_back(std::move(row));
          }
        }
        return out;
      };
      *handed = {
          {{static_cast<std::int32_t>(g.aLo), static_cast<std::int32_t>(g.bLo)},
           {std::make_move_iterator(rows.begin()),
            std::make_move_iterator(split)},
           guides(fMarks),
           {}},
          {{static_cast<std::int32_t>(g.aHi), static_cast<std::int32_t>(g.bHi)},
           {std::make_move_iterator(split),
            std::make_move_iterator(rows.end())},
           guides(bMarks),
           {}}};
      return;
    }
    if (handed == nullptr || !bound) return;
    if (fGiven == nullptr) {
      handed->forward = {
          {static_cast<std::int32_t>(g.aLo), static_cast<std::int32_t>(g.bLo)},
          std::move(fTaken),
          {},
          std::move(fBands)};
    }
    if (bGiven == nullptr) {
      handed->backward = {
          {static_cast<std::int32_t>(g.aHi), static_cast<std::int32_t>(g.bHi)},
          std::move(bTaken),
          {},
          std::move(bBands)};
    }
  };
  const bool exact = handed != nullptr && bound;
  // Whether the tests of phase d run, and the directions it sweeps.
  auto testing = [&](std::int64_t d) {
    return !exact || leastTotal(d) >= *bound;
  };
  auto forwardSwept = [&](std::int64_t d) {
    return fGiven == nullptr || d > fGiven->distance;
  };
  auto backwardSwept = [&](std::int64_t d) {
    return bGiven == nullptr || d > bGiven->distance;
  };
  // Keeps the row of distance d of a swept direction if a part wants it.
  auto keep = [](std::vector<std::int64_t>& stops, std::vector<KeptRow>& taken,
                 std::int64_t d, Ranks kept, const Cell* cells) {
    if (taken.size() >= stops.size() || stops[taken.size()] != d) return;
    KeptRow& row = taken.emplace_back();
    row.distance = d;
    row.lo = kept.lo;
    row.x.assign(cells + kept.lo, cells + std::max(kept.lo, kept.hi));
  };
  // Puts a handed row in for the ranks this search keeps.
  auto install = [](const KeptRow& row, Ranks kept, Cell* cells) {
    for (std::int64_t i = kept.lo; i < kept.hi; ++i) {
      cells[i] = static_cast<Cell>(row.x[static_cast<std::size_t>(i - row.lo)]);
    }
  };
  // Whether distances [from, to] may go by one block: none of them is a
  // row's distance but the last, which the block leaves in the shared rows.
  auto blockable = [&](std::int64_t from, std::int64_t to) {
    for (const KeptRow* given : {fGiven, bGiven}) {
      if (given != nullptr && given->distance >= from &&
          given->distance <= to) {
        return false;
      }
    }
    for (const auto* stops : {&fStops, &bStops}) {
      for (const std::int64_t st : *stops) {
        if (st >= from && st < to) return false;
      }
    }
    return true;
  };

  // Rows of each slice of a threaded block: the cells a slice sweeps on its
  // own between two hand-offs, by parity of the distance as fwd and bwd.
  struct SliceRows {
    std::vector<Cell> f[2];
    std::vector<Cell> b[2];
  };
  std::vector<SliceRows> sliceRows;
  // Where the last block was cut and what each slice took, in seconds.
  // Some diagonals cost more than others (long snakes gather near the
  // shortest paths), and a block lasts as long as its slowest slice, so
  // the next block is cut to even out the times: the cut changes nothing
  // else (sweepBlock holds for any cut). On GPL-2 against GPL-3 the
  // slowest slice of a block took 1.7 times the average when the cuts were
  // equal, 1.3 times with these (slices run one after another, to leave
  // out the threads' own noise).
  std::vector<std::int64_t> lastCuts;
  std::vector<double> lastTimes;
  // A meeting one slice of a block found: at distance e (d of its phase),
  // on diagonal k; x is the forward search's point there.
  struct BlockHit {
    std::int64_t e = -1;
    std::int64_t k = 0;
    std::int64_t x = 0;
  };

  // Sweeps distances d0 + 1 .. d0 + kBlockDistances in `slices` slices of
  // the diagonals, each on its own between two hand-offs, and returns the
  // first meeting among them, if any.
  //
  // Slice p owns diagonals [K_p, K_p+1) and tests them for meetings. A cell
  // on diagonal k at distance e reads diagonals k - 1 and k + 1 at e - 1
  // alone, so from the shared rows of d0 a slice can sweep on with no word
  // from the others, if at distance d0 + t it sweeps its own diagonals and
  // kBlockDistances - t more on either side: those cells are the very
  // cells a one-distance phase would make (each from the same two cells),
  // only made twice where slices overlap. At the end each slice writes the
  // cells it owns at the last distance to the shared rows, which then hold
  // exactly what distance-by-distance phases would have left. The owned
  // ranges cover every kept diagonal of every distance of the block, and
  // the first meeting is the lowest distance's lowest diagonal over all
  // slices: the order of a sweep distance by distance, in increasing
  // diagonal order, whatever the threads.
  auto sweepBlock = [&](std::int64_t d0, unsigned slices, std::int64_t kMin,
                        std::int64_t kMax) -> BlockHit {
    const std::int64_t d1 = d0 + kBlockDistances;
    for (std::vector<Cell>* rows : {&fwd[d1 & 1], &bwd[d1 & 1]}) {
      const std::size_t need = static_cast<std::size_t>(d1) + 1;
      if (rows->size() < need) rows->resize(std::max(need, 2 * rows->size()));
    }
    if (sliceRows.size() < slices) sliceRows.resize(slices);
    const Cell* const fBase = fwd[d0 & 1].data();
    const Cell* const bBase = bwd[d0 & 1].data();
    Cell* const fEnd = fwd[d1 & 1].data();
    Cell* const bEnd = bwd[d1 & 1].data();
    BlockHit hits[kMostSlices];
    double times[kMostSlices];
    const bool fOn = forwardSwept(d0 + 1);
    const bool bOn = backwardSwept(d0 + 1);
    std::vector<std::int64_t> cuts = detail::balancedCuts(
        kMin, kMax, slices, kBlockDistances, lastCuts, lastTimes);
    auto slice = [&](unsigned p) {
      const std::int64_t kLo = cuts[p];
      const std::int64_t kHi = cuts[p + 1];
      SliceRows& rows = sliceRows[p];
      for (std::vector<Cell>* r :
           {&rows.f[0], &rows.f[1], &rows.b[0], &rows.b[1]}) {
        if (r->size() < static_cast<std::size_t>(d1) + 1) {
          r->resize(static_cast<std::size_t>(d1) + 1);
        }
      }
      BlockHit& hit = hits[p];
      hit = {};
      for (std::int64_t t = 1; t <= kBlockDistances; ++t) {
        const std::int64_t e = d0 + t;
        const std::int64_t margin = kBlockDistances - t;
        const Cell* fP = t == 1 ? fBase : rows.f[(e - 1) & 1].data();
        const Cell* bP = t == 1 ? bBase : rows.b[(e - 1) & 1].data();
        Cell* fC = rows.f[e & 1].data();
        Cell* bC = rows.b[e & 1].data();
        const Ranks fKept = forwardRanks(e - 1);
        const Ranks bKept = backwardRanks(e - 1);
        const bool tests = testing(e);
        if (!g.odd && tests) {
          // As `even` below, on the backward ranks this slice owns.
          const Ranks own =
              intersect({std::max(bKept.lo, fKept.lo - evenShift),
                         std::min(bKept.hi, fKept.hi - evenShift)},
                        ranksOf(kLo, kHi, g.bmid, e - 1));
          if (own.lo < own.hi) {
            const std::int64_t r =
                steps.firstMeeting(bP, 0, fP, evenShift, own.lo, own.hi);
            if (r >= 0) {
              hit = {e, g.bmid - (e - 1) + 2 * r, fP[r + evenShift]};
              return;
            }
          }
        }
        const Ranks fr = intersect(
            forwardRanks(e), ranksOf(kLo - margin, kHi + margin, g.fmid, e));
        if (fOn && fr.lo < fr.hi) steps.forward(g, e, fP, fC, fr.lo, fr.hi);
        if (g.odd && tests) {
          const Ranks own = intersect(
              intersect(forwardRanks(e), ranksOf(kLo, kHi, g.fmid, e)),
              {bKept.lo - oddShift, bKept.hi - oddShift});
          if (own.lo < own.hi) {
            const std::int64_t r =
                steps.firstMeeting(bP, oddShift, fC, 0, own.lo, own.hi);
            if (r >= 0) {
              hit = {e, g.fmid - e + 2 * r, fC[r]};
              return;
            }
          }
        }
        const Ranks br = intersect(
            backwardRanks(e), ranksOf(kLo - margin, kHi + margin, g.bmid, e));
        if (bOn && br.lo < br.hi) steps.backward(g, e, bP, bC, br.lo, br.hi);
      }
      const Ranks fOwn =
          intersect(forwardRanks(d1), ranksOf(kLo, kHi, g.fmid, d1));
      for (std::int64_t i = fOwn.lo; fOn && i < fOwn.hi; ++i) {
        fEnd[i] = rows.f[d1 & 1][static_cast<std::size_t>(i)];
      }
      const Ranks bOwn =
          intersect(backwardRanks(d1), ranksOf(kLo, kHi, g.bmid, d1));
      for (std::int64_t i = bOwn.lo; bOn && i < bOwn.hi; ++i) {
        bEnd[i] = rows.b[d1 & 1][static_cast<std::size_t>(i)];
      }
    };
    phases->run(slices, [&](unsigned p) {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point start = Clock::now();
      slice(p);
      times[p] = std::chrono::duration<double>(Clock::now() - start).count();
    });
    lastCuts = std::move(cuts);
    lastTimes.assign(times, times + slices);
    BlockHit first;
    for (unsigned p = 0; p < slices; ++p) {
      if (hits[p].e >= 0 && (first.e < 0 || hits[p].e < first.e)) {
        first = hits[p];
      }
    }
    return first;
  };
  // The diagonals the kept cells of distances [from, to] lie on: each end
  // moves one way only with the distance, so the first and the last
  // distance tell.
  auto keptDiagonals = [&](std::int64_t from, std::int64_t to) {
    std::int64_t kMin = std::numeric_limits<std::int64_t>::max();
    std::int64_t kMax = std::numeric_limits<std::int64_t>::min();
    for (const std::int64_t e : {from, to}) {
      for (const auto& [ranks, mid] : {std::pair{forwardRanks(e), g.fmid},
                                       std::pair{backwardRanks(e), g.bmid}}) {
        if (ranks.lo >= ranks.hi) continue;
        kMin = std::min(kMin, mid - e + 2 * ranks.lo);
        kMax = std::max(kMax, mid - e + 2 * (ranks.hi - 1) + 1);
      }
    }
    return std::pair{kMin, kMax};
  };

  // Trimming (guides and bands above). `fLive` and `bLive` are the ranks
  // of the distance before that a trimmed direction kept: swept, and not
  // left out.
  Ranks fLive{0, 0};
  Ranks bLive{0, 0};
  // The worst value a cell of diagonal k can hold: the corner's own
  // coordinates bound every cell of its search.
  auto worst = [&](bool isForward, std::int64_t k) -> Cell {
    return static_cast<Cell>(isForward ? std::max(g.aLo, g.bLo + k)
                                       : std::min(g.aHi, g.bHi + k));
  };
  // Gives the ranks of `all` at distance e outside `live` their worst
  // value, for the tests and the rows kept, which read them all.
  auto fillLeftOut = [&](bool isForward, std::int64_t e, Ranks all, Ranks live,
                         Cell* cells) {
    const std::int64_t mid = isForward ? g.fmid : g.bmid;
    for (std::int64_t i = all.lo; i < all.hi; ++i) {
      if (i < live.lo || i >= live.hi) {
        cells[i] = worst(isForward, mid - e + 2 * i);
      }
    }
  };
  // The ranks of distance d a trimmed direction sweeps: those that read a
  // cell it kept at d - 1. A rank whose other neighbour was left out reads
  // in its place a copy of the kept one, made so that the step takes the
  // kept one, as the outermost ranks do.
  auto narrowed = [](bool isForward, std::int64_t d, Ranks now, Ranks live,
                     Cell* prev) {
    const Ranks r = intersect(now, {live.lo, live.hi + 1});
    if (r.lo >= r.hi) return r;
    if (r.lo == live.lo && r.lo >= 1) {
      prev[r.lo - 1] =
          static_cast<Cell>(isForward ? prev[r.lo] - 1 : prev[r.lo]);
    }
    if (r.hi - 1 == live.hi && live.hi < d) {
      prev[live.hi] = static_cast<Cell>(isForward ? prev[live.hi - 1]
                                                  : prev[live.hi - 1] + 1);
    }
    return r;
  };
  // The ranks of `swept` at distance d left after the outermost cells that
  // are not essential are left out.
  auto trimmed = [&](bool isForward, std::int64_t d, Ranks swept,
                     const Cell* cells) {
    // The other corner's guides or bands.
    const KeptRows& from = isForward ? *trimsForward : *trimsBackward;
    const std::int64_t mid = isForward ? g.fmid : g.bmid;
    const std::int64_t otherMid = isForward ? g.bmid : g.fmid;
    auto essential = [&](std::int64_t i) {
      return mayBeEssential(from, otherMid, isForward, *bound, d,
                            mid - d + 2 * i, cells[i]);
    };
    while (swept.lo < swept.hi && !essential(swept.lo)) ++swept.lo;
    while (swept.hi > swept.lo && !essential(swept.hi - 1)) --swept.hi;
    return swept;
  };
  auto wanted = [](const std::vector<std::int64_t>& stops,
                   const std::vector<KeptRow>& taken, std::int64_t d) {
    return taken.size() < stops.size() && stops[taken.size()] == d;
  };

  for (std::int64_t d = 0; d <= g.dLast + 1; ++d) {
    if (bound && leastTotal(d) > *bound) return {};
    if (cap && leastTotal(d) > *cap) return {};
    // Long stretches of wide distances go by blocks, with one hand-off per
    // block instead of one per distance.
    if (phases != nullptr && !trimming && d >= 1 &&
        d - 1 + kBlockDistances <= g.dLast &&
        (!bound || leastTotal(d - 1 + kBlockDistances) <= *bound) &&
        (!cap || leastTotal(d - 1 + kBlockDistances) <= *cap) &&
        blockable(d, d - 1 + kBlockDistances)) {
      const std::int64_t d0 = d - 1;
      const std::int64_t d1 = d0 + kBlockDistances;
      const auto [kMin, kMax] = keptDiagonals(d, d1);
      const unsigned slices = static_cast<unsigned>(std::clamp<std::int64_t>(
          kMax > kMin ? (kMax - kMin) / kBlockSliceDiagonals : 0, 1,
          mostSlices()));
      if (slices > 1) {
        const BlockHit hit = sweepBlock(d0, slices, kMin, kMax);
        const std::int64_t last = hit.e >= 0 ? hit.e : d1;
        if (setup.visited != nullptr) {
          std::uint64_t cells = 0;
          for (std::int64_t e = d; e <= last; ++e) {
            const Ranks fr = forwardRanks(e);
            const Ranks br = backwardRanks(e);
            cells += static_cast<std::uint64_t>(
                (forwardSwept(e) ? std::max<std::int64_t>(0, fr.hi - fr.lo)
                                 : 0) +
                (backwardSwept(e) ? std::max<std::int64_t>(0, br.hi - br.lo)
                                  : 0));
          }
          setup.visited->fetch_add(cells, std::memory_order_relaxed);
        }
        if (hit.e >= 0) {
          // Even totals meet on distance e - 1 of both searches, odd ones
          // on e forward and e - 1 backward.
          const std::int64_t before = g.odd ? hit.e : hit.e - 1;
          const std::int64_t total = leastTotal(hit.e);
          if (bound && total > *bound) return {};
          return found(hit.x, hit.k, before, total);
        }
        tell(leastTotal(d1 + 1), false);
        fLast = forwardRanks(d1);
        bLast = backwardRanks(d1);
        if (forwardSwept(d1)) {
          keep(fStops, fTaken, d1, fLast, fwd[d1 & 1].data());
          mark(fMarks, d1, fwd[d1 & 1].data());
        }
        if (backwardSwept(d1)) {
          keep(bStops, bTaken, d1, bLast, bwd[d1 & 1].data());
          mark(bMarks, d1, bwd[d1 & 1].data());
        }
        d = d1;  // the loop goes on with d1 + 1
        continue;
      }
    }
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
    const Ranks fNow = sweep ? forwardRanks(d) : Ranks{0, 0};
    const Ranks bNow = sweep ? backwardRanks(d) : Ranks{0, 0};
    if (fGiven != nullptr && d == fGiven->distance) install(*fGiven, fNow, f);
    if (bGiven != nullptr && d == bGiven->distance) install(*bGiven, bNow, b);
    const bool fOn = forwardSwept(d);
    const bool bOn = backwardSwept(d);
    const bool tests = testing(d);
    Ranks fSweep = fNow;
    Ranks bSweep = bNow;
    // The ranks a trimmed direction sweeps at d, from `prev`, its row of
    // d - 1. The phases that test read every rank the search keeps, and
    // sweep them all.
    auto trimmedSweep = [&](bool isForward, Ranks now, Ranks last, Ranks& live,
                            Cell* prev) {
      if (tests) {
        fillLeftOut(isForward, d - 1, last, live, prev);
        live = last;
        return now;
      }
      return sweep ? narrowed(isForward, d, now, live, prev) : now;
    };
    if (trimsForward != nullptr && d >= 1) {
      fSweep = trimmedSweep(true, fNow, fLast, fLive, fwd[(d + 1) & 1].data());
    }
    if (trimsBackward != nullptr && d >= 1) {
      bSweep = trimmedSweep(false, bNow, bLast, bLive, bwd[(d + 1) & 1].data());
    }
    const std::int64_t fCount =
        fOn ? std::max<std::int64_t>(0, fSweep.hi - fSweep.lo) : 0;
    const std::int64_t bCount =
        bOn ? std::max<std::int64_t>(0, bSweep.hi - bSweep.lo) : 0;
    if (setup.visited != nullptr) {
      setup.visited->fetch_add(static_cast<std::uint64_t>(fCount + bCount),
                               std::memory_order_relaxed);
    }
    // Even totals: backward ranks of distance d - 1 whose forward rank
    // i + evenShift was kept at d - 1 too.
    const Ranks even{std::max(bLast.lo, fLast.lo - evenShift),
                     std::min(bLast.hi, fLast.hi - evenShift)};
    // Odd totals: forward ranks of distance d whose backward rank
    // i + oddShift was kept at d - 1.
    const Ranks oddPartners{bLast.lo - oddShift, bLast.hi - oddShift};

    // The number of slices never changes the result, only its speed.
    const unsigned slices = static_cast<unsigned>(std::clamp<std::int64_t>(
        std::max(fCount, bCount) / kDiagonalsPerThread, 1, mostSlices()));
    std::int64_t evenHit[kMostSlices];
    std::int64_t oddHit[kMostSlices];
    auto phase = [&](unsigned p) {
      evenHit[p] = -1;
      oddHit[p] = -1;
      if (!g.odd && d >= 1 && tests && even.lo < even.hi) {
        const std::int64_t lo = sliceStart(even.lo, even.hi, p, slices);
        const std::int64_t hi = sliceStart(even.lo, even.hi, p + 1, slices);
        if (lo < hi) {
          // low = backward, high = forward shifted onto the same rank.
          evenHit[p] = steps.firstMeeting(bPrev, 0, fPrev, evenShift, lo, hi);
        }
      }
      if (!sweep) return;
      if (fSweep.lo < fSweep.hi) {
        const std::int64_t lo = sliceStart(fSweep.lo, fSweep.hi, p, slices);
        const std::int64_t hi = sliceStart(fSweep.lo, fSweep.hi, p + 1, slices);
        if (fCount > 0) steps.forward(g, d, fPrev, f, lo, hi);
        if (g.odd && d >= 1 && tests) {
          const std::int64_t mlo = std::max(lo, oddPartners.lo);
          const std::int64_t mhi = std::min(hi, oddPartners.hi);
          if (mlo < mhi) {
            // low = backward shifted onto forward ranks, high = forward.
            oddHit[p] = steps.firstMeeting(bPrev, oddShift, f, 0, mlo, mhi);
          }
        }
      }
      if (bCount > 0) {
        steps.backward(g, d, bPrev, b,
                       sliceStart(bSweep.lo, bSweep.hi, p, slices),
                       sliceStart(bSweep.lo, bSweep.hi, p + 1, slices));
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
        const std::int64_t total = 2 * (d - 1);
        if (bound && total > *bound) return {};
        return found(fPrev[evenHit[p] + evenShift],
                     g.bmid - (d - 1) + 2 * evenHit[p], d - 1, total);
      }
    }
    for (unsigned p = 0; p < slices; ++p) {
      if (oddHit[p] >= 0) {
        const std::int64_t total = 2 * d - 1;
        if (bound && total > *bound) return {};
        return found(f[oddHit[p]], g.fmid - d + 2 * oddHit[p], d, total);
      }
    }
    tell(leastTotal(d + 1), false);
    if (trimsForward != nullptr && sweep) {
      fLive = tests ? fSweep : trimmed(true, d, fSweep, f);
      if (fLive.lo >= fLive.hi) return {};  // no shortest path under the bound
      fBands.push_back({fLive.lo, fLive.hi});
      if (wanted(fStops, fTaken, d)) fillLeftOut(true, d, fNow, fLive, f);
    }
    if (trimsBackward != nullptr && sweep) {
      bLive = tests ? bSweep : trimmed(false, d, bSweep, b);
      if (bLive.lo >= bLive.hi) return {};
      bBands.push_back({bLive.lo, bLive.hi});
      if (wanted(bStops, bTaken, d)) fillLeftOut(false, d, bNow, bLive, b);
    }
    if (fCount > 0) {
      keep(fStops, fTaken, d, fNow, f);
      mark(fMarks, d, f);
    }
    if (bCount > 0) {
      keep(bStops, bTaken, d, bNow, b);
      mark(bMarks, d, b);
    }
    fLast = fNow;
    bLast = bNow;
  }
  return {};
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
namespace {

// findMiddleSnake, or with `cap` findMiddleSnakeUpTo.
std::optional<MiddleSnake> middleSnake(
    const MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
    const MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
    Frontier& forward, Frontier& backward, const SearchSetup& setup,
    SnakeMemory* memory, std::optional<std::int64_t> bound, HandedRows* handed,
    std::optional<std::int64_t> cap) {
  SearchRange g;
  g.A = reinterpret_cast<const unsigned char*>(a.bytes.data());
  g.B = reinterpret_cast<const unsigned char*>(b.bytes.data());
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
  std::int64_t told = -1;  // what `differing` has heard
  auto run = [&](std::optional<std::int64_t> u, HandedRows* rows) {
    if (sweep.cells().value_or(CellWidth::Bits32) == CellWidth::Bits32 &&
        cells32Hold(g)) {
      return search(g, sweep.steps<std::int32_t>(),
                    forward.cells<std::int32_t>(),
                    backward.cells<std::int32_t>(), setup, u, told, rows, cap);
    }
    return search(g, sweep.steps<std::int64_t>(), forward.cells<std::int64_t>(),
                  backward.cells<std::int64_t>(), setup, u, told, rows, cap);
  };
  std::optional<MiddleSnake> met;
  if (bound) met = run(bound, handed);
  if (cap) {
    met = run(std::nullopt, handed);
    if (!met && handed != nullptr) *handed = {};
    return met;
  }
  if (!met) {
    // Without a bound, or with one that was wrong after all (when nothing
    // can be handed on).
    if (bound && handed != nullptr) *handed = {};
    met = run(std::nullopt, bound ? nullptr : handed);
  }
  return met;
}

}  // namespace

MiddleSnake findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                            std::int32_t aHi, const MarkedSequence& b,
                            std::int32_t bLo, std::int32_t bHi,
                            Frontier& forward, Frontier& backward,
                            const SearchSetup& setup, SnakeMemory* memory,
                            std::optional<std::int64_t> bound,
                            HandedRows* handed) {
  // Without a bound a meeting is always found by distance ceil(D / 2) <=
  // dLast; the fallback only keeps the function total.
  return middleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward, setup, memory,
                     bound, handed, std::nullopt)
      .value_or(MiddleSnake{{aLo, bLo}, 0, 0});
}

std::optional<MiddleSnake> findMiddleSnakeUpTo(
    const MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
    const MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
    Frontier& forward, Frontier& backward, const SearchSetup& setup,
    SnakeMemory* memory, std::int64_t cap, HandedRows* handed) {
  return middleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward, setup, memory,
                     std::nullopt, handed, cap);
}

}  // namespace tarvex
