// The bisection, and diffCore around it: marks every byte outside one
// longest common subsequence, splitting ranges at middle snakes.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diff/core.h"
#include "diff/edit_distance.h"
#include "diff/lcs_snake.h"
#include "diff/match.h"
#include "diff/phase_pool.h"
#include "diff/processor_budget.h"
#include "diff/qgram_bound.h"
#include "diff/small_snake.h"
#include "diff/snake_memory.h"

namespace tarvex {

namespace {

// A part of the bisection with at least this many bytes is worth a thread
// of its own when a processor is idle. At the end of a diff of unrelated
// inputs the last parts, each on one processor, hold up the rest, and
// their own parts are as many processors waiting to be used: with 4 KiB
// instead of 8 KiB the unrelated 64 KiB pair on all cores took 0.95 of
// the time (the texts and builds 0.96 to 0.99); 2 KiB was no better.
constexpr std::int64_t kTaskBytes = 4096;
// A part with at least this many bytes has searches long enough to share
// among threads of its own. The two parts of a text of some 50 KB (GPL-2
// against GPL-3) have about 25 KB each: with pools of their own its diff
// on all cores takes about 12% less time than when they run on one
// processor each. Down to 8 KiB they still pay: GPL, LGPL and two builds
// took 0.90 to 0.99 of the time they took with 16 KiB, the unrelated pair
// 0.98 to 1.00; 4 KiB was no better.
constexpr std::int64_t kPoolBytes = 8192;
// A part after a split with at least this many bytes is offered to
// threads left with nothing to do, where no processor was idle for the
// part before (Offers). From 1 KiB the unrelated 64 KiB pair on all cores
// took 0.94 of its time (61 runs, paired); from 2 KiB and 4 KiB 0.96 and
// 0.99 (31 runs), with only one or two parts taken at 4 KiB; from 512 or
// 256 bytes 1.00 and 0.97 of the time from 1 KiB (61 runs).
constexpr std::int64_t kOfferBytes = 1024;
// A range of at most this many points costs less to take from the costs
// of all of them than the search's fixed cost, whatever it differs by.
constexpr std::int64_t kTinyPoints = 128;

// Whether to learn the number of differing bytes D of a range before its
// first search, to bound that search with (findMiddleSnake). editDistance
// costs about |a| |b| / 64 word steps, whatever D is. The bound saves the
// search the cells it would visit beyond the diagonals a path of D can
// use: with lengths that differ by delta, D = delta + 2P, and the search
// visits about D^2 / 4 cells without it against P delta + P^2 with it,
// delta^2 / 4 fewer whatever P is. A word step costs about as much as a
// cell or two. Its memory, 256 bit vectors as long as the shorter side, is
// kept to a few megabytes (a side of 256 KiB).
bool worthBounding(std::int64_t n, std::int64_t m) {
  constexpr std::int64_t kLongestShorterSide = 256 * 1024;
  if (std::min(n, m) > kLongestShorterSide) return false;
  const std::int64_t delta = n > m ? n - m : m - n;
  const auto steps = detail::editDistanceCost(static_cast<std::uint64_t>(n),
                                              static_cast<std::uint64_t>(m));
  return static_cast<std::uint64_t>(delta) * static_cast<std::uint64_t>(delta) >
         8 * steps;
}

// The cells a search of a range of n and m bytes with D differing bytes
// visits when it knows D (Pruning in middle_snake.cpp): about
// P delta + P^2, with delta = |n - m| and P = (D - delta) / 2.
double searchCells(std::int64_t n, std::int64_t m, std::int64_t differing) {
  const double delta = static_cast<double>(n > m ? n - m : m - n);
  const double p = std::max(0.0, (static_cast<double>(differing) - delta) / 2);
  return p * delta + p * p;
}

// Whether LCS columns can find the middle snake of a range of n and m
// bytes: their two tables of 256 bit vectors as long as the shorter side
// are kept to a few megabytes (a side of 256 KiB).
bool lcsFits(std::int64_t n, std::int64_t m) {
  return std::min(n, m) <= 256 * 1024;
}

// A word step of the columns costs about what a cell of the search does,
// so the columns take a range whose search would visit more cells than
// they take word steps: ranges with many differences for their size, as
// between unrelated inputs or much rewritten texts.
double lcsSteps(std::int64_t n, std::int64_t m) {
  return static_cast<double>(
      detail::lcsMiddleSnakeCost(static_cast<std::uint64_t>(std::min(n, m)),
                                 static_cast<std::uint64_t>(std::max(n, m))));
}
bool lcsPays(std::int64_t n, std::int64_t m, std::int64_t differing) {
  return lcsFits(n, m) && lcsSteps(n, m) < searchCells(n, m, differing);
}

// The first search of a diff knows no D. It tries the search up to totals
// whose cells (about cap^2 / 4) come to half the columns' word steps, and
// takes the columns beyond: a range with few differences costs what it
// did, and one with many at most about one and a half times the columns.
std::int64_t firstSearchCap(std::int64_t n, std::int64_t m) {
  return static_cast<std::int64_t>(std::sqrt(2 * lcsSteps(n, m)));
}

// The threads a sweep of this part may use: those of its phase pool, up
// to the processors it holds and those idle (as the searches do).
unsigned sweepThreads(const SearchSetup& setup) {
  if (setup.phases == nullptr) return 1;
  const unsigned most = setup.phases->size();
  if (setup.budget == nullptr) return most;
  return std::min(most, std::max(1u, setup.held) + setup.budget->idle());
}

// The bytes [lo, hi) of a sequence.
ByteView range(const MarkedSequence& s, std::int32_t lo, std::int32_t hi) {
  return s.bytes.substr(static_cast<std::size_t>(lo),
                        static_cast<std::size_t>(hi - lo));
}

// The differing bytes of a[aLo, aHi) and b[bLo, bHi), the shorter side
// made the bit vectors, on the threads of the setup's pool and with its
// kernel's columns. It keeps them in `keep` for the columns' middle snake
// where that may run a pass from them: where the lengths differ by less
// than a quarter of D, which is at most their sum (lcs_snake.cpp).
std::int64_t differingBytes(const MarkedSequence& a, std::int32_t aLo,
                            std::int32_t aHi, const MarkedSequence& b,
                            std::int32_t bLo, std::int32_t bHi,
                            const SearchSetup& setup,
                            detail::SavedColumns& keep) {
  const ByteView x = range(a, aLo, aHi);
  const ByteView y = range(b, bLo, bHi);
  const detail::LcsSteps* const steps = setup.sweep.kernel().lcs;
  const std::int64_t apart = std::int64_t{aHi - aLo} - (bHi - bLo);
  detail::SavedColumns* const kept =
      4 * std::abs(apart) < std::int64_t{aHi - aLo} + (bHi - bLo) ? &keep
                                                                  : nullptr;
  return x.size() <= y.size()
             ? detail::editDistance(x, y, setup.phases, steps, kept)
             : detail::editDistance(y, x, setup.phases, steps, kept);
}

// Columns saved for the middle snakes of a range (lcs_snake.h), and the
// points its ends were at when they were saved: those from an end hold only
// while the range still starts (or ends) there. Held on the heap, and only
// where there are any: bisectRange's frame is one of as many as the
// bisection is deep, on a part's thread too.
struct RangeColumns {
  detail::SnakeColumns saved;
  SnakePoint start{-1, -1};
  SnakePoint end{-1, -1};
};
using SavedForRange = std::unique_ptr<RangeColumns>;

// Drops the columns saved from an end the range no longer has.
[[gnu::noinline]] void keepValid(SavedForRange& columns, SnakePoint start,
                                 SnakePoint end) {
  if (columns == nullptr) return;
  if (columns->start != start) columns->saved.fromStart = {};
  if (columns->end != end) columns->saved.fromEnd = {};
  if (columns->saved.fromStart.count == 0 && columns->saved.fromEnd.count == 0)
    columns = nullptr;
}

// The columns the edit distance saved for the range [start, end).
[[gnu::noinline]] SavedForRange edgeColumns(detail::SavedColumns&& saved,
                                            bool overA, SnakePoint start,
                                            SnakePoint end) {
  if (saved.count == 0) return nullptr;
  auto columns = std::make_unique<RangeColumns>();
  columns->saved.overA = overA;
  columns->saved.fromStart = std::move(saved);
  columns->start = start;
  columns->end = end;
  return columns;
}

// After the middle snake of [start, end): the columns for the part before
// it, which starts there too, and those left for the range after it,
// which ends there too. The edit distance's table is of the range alone.
[[gnu::noinline]] SavedForRange splitColumns(SavedForRange& columns,
                                             SnakePoint start, SnakePoint end) {
  if (columns == nullptr) return nullptr;
  columns->start = start;
  columns->end = end;
  SavedForRange before;
  if (columns->saved.fromStart.count > 0) {
    before = std::make_unique<RangeColumns>();
    before->saved.overA = columns->saved.overA;
    before->saved.fromStart = std::move(columns->saved.fromStart);
    before->saved.fromStart.match = nullptr;
    before->start = start;
  }
  columns->saved.fromStart = {};
  columns->saved.fromEnd.match = nullptr;
  keepValid(columns, start, end);
  return before;
}

// The part after a middle snake, from its point to the end of the range,
// with what its first search needs: its number of differing bytes and the
// columns saved from the range's end.
struct Offer {
  std::int32_t aLo = 0;
  std::int32_t aHi = 0;
  std::int32_t bLo = 0;
  std::int32_t bHi = 0;
  std::int64_t differing = 0;
  SavedForRange columns;

  std::int64_t bytes() const {
    return (std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo);
  }
};

// Parts after a split that their range's thread has not begun while it
// does the part before, for a part's thread to take when its own part has
// ended. A range that splits when no processor is idle does both parts on
// its own thread, one after the other; processors that fall idle later
// took no part of it, and at the end of a diff of unrelated inputs a few
// threads did the last parts of 8 KiB and less one by one while the
// others waited (a scheduler trace: about one processor busy over the
// last 20 ms of some 80). The largest part is taken first; the range's
// thread takes its part back if nobody has.
class Offers {
 public:
  void put(Offer* offer) {
    const std::lock_guard<std::mutex> hold(lock_);
    open_.push_back(offer);
  }
  // Whether `offer` was still open: it is then the caller's again.
  bool withdraw(const Offer* offer) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = std::find(open_.begin(), open_.end(), offer);
    if (it == open_.end()) return false;
    open_.erase(it);
    return true;
  }
  std::optional<Offer> take() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (open_.empty()) return std::nullopt;
    const auto it = std::max_element(
        open_.begin(), open_.end(),
        [](const Offer* x, const Offer* y) { return x->bytes() < y->bytes(); });
    Offer taken = std::move(**it);
    open_.erase(it);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<Offer*> open_;
};

// An offer open while a range does its part before, withdrawn however
// that ends (a part that runs out of memory unwinds past it).
class OpenOffer {
 public:
  OpenOffer(Offers& offers, Offer& offer) : offers_(offers), offer_(offer) {
    offers_.put(&offer_);
  }
  OpenOffer(const OpenOffer&) = delete;
  OpenOffer& operator=(const OpenOffer&) = delete;
  ~OpenOffer() {
    if (open_) offers_.withdraw(&offer_);
  }
  // Whether nobody took it: the caller does the part.
  bool withdraw() {
    open_ = false;
    return offers_.withdraw(&offer_);
  }

 private:
  Offers& offers_;
  Offer& offer_;
  bool open_ = true;
};

void bisectRange(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
                 MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
                 Frontier& forward, Frontier& backward, SnakeMemory& memory,
                 Offers& offers, const SearchSetup& firstSetup, unsigned& held,
                 std::optional<std::int64_t> differing, KeptRows fromStart,
                 SavedForRange columns);

// Does offered parts, the largest first, until none is left.
void doOffered(MarkedSequence& a, MarkedSequence& b, Frontier& forward,
               Frontier& backward, SnakeMemory& memory, Offers& offers,
               const SearchSetup& setup, unsigned& held) {
  while (std::optional<Offer> part = offers.take()) {
    bisectRange(a, part->aLo, part->aHi, b, part->bLo, part->bHi, forward,
                backward, memory, offers, setup, held, part->differing, {},
                std::move(part->columns));
  }
}

// Parts run on threads of their own get frontiers of their own, and a
// phase pool of their own or none (the calling thread's belongs to it);
// they share the range's snake memory. All of them have ended when this
// returns; a part after a split that another part's thread took (Offers)
// ends with that thread, which its own range waits for in turn.
//
// `held` is the number of processors the range holds, its own thread's
// among them. A large part split off takes half of them, a smaller one
// one; a range that holds only its own takes them from the budget's idle
// ones instead. Handing on its own processors keeps the parts that run at
// once about equal in threads: when every part took half of what was idle,
// the first parts split off took most of it, and the parts split off later
// ran on one or two processors each, the last to end. A range that waits
// for its parts gives back all but its own thread's; a part's thread gives
// back the rest when it ends.
//
// `differing`, if known, is the number of differing bytes D of the range,
// and bounds its searches. A middle snake splits a range into two parts
// whose D are known exactly, `before` and `total - before`: a shortest path
// runs through the point, so the two cost `total` together, and the
// forward search reached the point with `before` edits, so the first costs
// at most that. It costs no less either. Along one diagonal the cost from
// the start never falls as x grows, nor the cost to the end as x falls (a
// path to (x, y) bends into one to (x - 1, y - 1) with no more edits); the
// backward search reached a point u <= x of the meeting diagonal with
// total - before edits, so the cost to x is at least the cost to u, which
// is at least total - (total - before). Trimming equal ends changes no D.
// Were a bound ever too low, the search would only run twice.
void bisectRange(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
                 MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
                 Frontier& forward, Frontier& backward, SnakeMemory& memory,
                 Offers& offers, const SearchSetup& firstSetup, unsigned& held,
                 std::optional<std::int64_t> differing, KeptRows fromStart,
                 SavedForRange columns) {
  // Only the first search of the range says how many bytes differ; every
  // later one, and every part, runs without it.
  SearchSetup setup = firstSetup;
  const auto* tellDiffering = std::exchange(setup.differing, nullptr);
  // Bytes of this range that are settled: trimmed or marked.
  const std::uint64_t total = a.bytes.size() + b.bytes.size();
  auto settled = [&](std::int64_t bytes) {
    if (setup.progress != nullptr && bytes > 0) {
      (*setup.progress)(static_cast<std::uint64_t>(bytes), total);
    }
  };
  const char* const A = a.bytes.data();
  const char* const B = b.bytes.data();
  // A part that fails (memory runs out) hands its exception to this thread.
  // Declared before the threads, so that they are joined before these go.
  std::mutex failureLock;
  std::exception_ptr failure;
  std::vector<std::jthread> parts;
  // Rows of earlier searches of ranges with this start and this end.
  HandedRows handed{std::move(fromStart), {}};
  // Whether a part's thread took the rest of the range (Offers).
  bool takenOver = false;
  for (;;) {
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::snakeForward(
          &memory, A, B, aLo, bLo, std::min(aHi - aLo, bHi - bLo)));
      aLo += n;
      bLo += n;
      settled(2 * std::int64_t{n});
    }
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::snakeBackward(
          &memory, A, B, aHi, bHi, std::min(aHi - aLo, bHi - bLo)));
      aHi -= n;
      bHi -= n;
      settled(2 * std::int64_t{n});
    }
    if (aLo == aHi || bLo == bHi) break;
    keepValid(columns, {aLo, bLo}, {aHi, bHi});
    SearchSetup search = setup;
    search.held = held;
    search.differing = std::exchange(tellDiffering, nullptr);
    const std::int64_t n = aHi - aLo;
    const std::int64_t m = bHi - bLo;
    std::optional<MiddleSnake> found;
    // The edit distance's columns, for the columns' middle snake of the
    // same range and for the parts from its start.
    auto countDiffering = [&] {
      detail::SavedColumns saved;
      const std::int64_t count =
          differingBytes(a, aLo, aHi, b, bLo, bHi, setup, saved);
      columns = edgeColumns(std::move(saved), n <= m, {aLo, bLo}, {aHi, bHi});
      return count;
    };
    // The first search of a diff: every processor is idle.
    if (!differing && worthBounding(n, m)) {
      differing = countDiffering();
    } else if (!differing && setup.sweep.lcsColumns() && lcsFits(n, m)) {
      // A try gives up on any range whose D is above its cap. A short one
      // first, which ends most ranges with few differences, then a longer
      // one. A bound on D from the bytes (a pass over them) spares each try
      // where it is above that try's cap, as between unrelated inputs: the
      // whole try would be spent for nothing (a ninth of the time of the
      // unrelated 64 KiB pair on one core, and the short one, whose few
      // distances the threads share poorly, a twentieth on all cores). D
      // is at least the difference of the lengths, which spares the pass
      // where that alone is above the cap. The two tries tell the progress
      // line the larger of their bounds.
      const std::int64_t cap = firstSearchCap(n, m);
      const std::int64_t least =
          std::abs(n - m) > cap
              ? std::abs(n - m)
              : detail::qgramLowerBound(range(a, aLo, aHi), range(b, bLo, bHi),
                                        cap);
      std::uint64_t told = 0;
      const std::function<void(std::uint64_t, bool)> tellLarger =
          [&told, tell = search.differing](std::uint64_t bytes, bool exact) {
            if (exact || bytes > told) {
              told = std::max(told, bytes);
              (*tell)(told, exact);
            }
          };
      SearchSetup trying = search;
      if (search.differing != nullptr) trying.differing = &tellLarger;
      if (least <= cap / 8) {
        found = findMiddleSnakeUpTo(a, aLo, aHi, b, bLo, bHi, forward, backward,
                                    trying, &memory, cap / 8, &handed);
      }
      if (!found && least <= cap) {
        found = findMiddleSnakeUpTo(a, aLo, aHi, b, bLo, bHi, forward, backward,
                                    trying, &memory, cap, &handed);
      }
      if (!found) {
        differing = countDiffering();
      }
    }
    // A count just learnt is told at once: the columns, which on the
    // largest ranges take seconds, tell nothing, and a search after a try
    // that gave up would start its bounds again from nothing.
    if (!found && differing && search.differing != nullptr) {
      (*std::exchange(search.differing, nullptr))(
          static_cast<std::uint64_t>(*differing), true);
    }
    // The columns, or for the smallest ranges the costs of every point,
    // say the search's point without sweeping. A small range takes the
    // costs where the columns would pay, or where it is so small that the
    // search's fixed cost is more than all its points (with every small
    // range taking them, the 1 MiB pair with scattered edits, whose small
    // ranges have few differences, took 1.02 of its time).
    const std::int64_t points = (n + 1) * (m + 1);
    const bool small = differing && points <= detail::kSmallSnakePoints &&
                       (points <= kTinyPoints || lcsPays(n, m, *differing));
    if (!found && differing && setup.sweep.lcsColumns() &&
        (small || lcsPays(n, m, *differing))) {
      // On threads the snake saves its passes' columns for the parts.
      if (!small && columns == nullptr && setup.phases != nullptr) {
        columns = std::make_unique<RangeColumns>();
      }
      const std::optional<detail::LcsPoint> p =
          small ? detail::smallMiddleSnake(range(a, aLo, aHi),
                                           range(b, bLo, bHi), *differing)
                : detail::lcsMiddleSnake(
                      range(a, aLo, aHi), range(b, bLo, bHi), *differing,
                      setup.phases, sweepThreads(search),
                      setup.sweep.kernel().lcs,
                      columns != nullptr ? &columns->saved : nullptr);
      if (p) {
        found = MiddleSnake{{static_cast<std::int32_t>(aLo + p->x),
                             static_cast<std::int32_t>(bLo + p->y)},
                            (*differing + 1) / 2,
                            *differing};
        handed = {};  // no rows swept
      }
    }
    if (!found) {
      found = findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward,
                              search, &memory, differing, &handed);
    }
    SavedForRange before = splitColumns(columns, {aLo, bLo}, {aHi, bHi});
    const MiddleSnake met = *found;
    const SnakePoint p = met.point;
    const std::int64_t bytes =
        (std::int64_t{p.x} - aLo) + (std::int64_t{p.y} - bLo);
    ProcessorBudget* const budget = setup.budget;
    bool spawned = false;
    // A large part takes a phase pool of its own, so that its searches are
    // shared too; a smaller one takes one processor.
    unsigned taken = 0;
    if (budget != nullptr && bytes >= kTaskBytes) {
      const bool pooled = bytes >= kPoolBytes;
      if (held >= 2) {
        taken = pooled ? held / 2 : 1;
        held -= taken;
      } else {
        taken =
            budget->takeUpTo(pooled ? std::max(1u, budget->idle() / 2) : 1u);
      }
    }
    if (taken > 0) {
      SearchSetup own = setup;
      own.phases = nullptr;
      try {
        parts.emplace_back([&a, &b, &memory, &offers, &failureLock, &failure,
                            own, taken, aLo, bLo, p, before = met.before,
                            rows = std::move(handed.forward),
                            saved = std::move(before)]() mutable {
          unsigned kept = taken;
          try {
            std::optional<PhasePool> pool;
            if (taken > 1) {
              pool.emplace(taken);
              // Helpers the system would not start are given back.
              own.budget->give(taken - pool->size());
              kept = pool->size();
              own.phases = &*pool;
            }
            Frontier ownForward;
            Frontier ownBackward;
            bisectRange(a, aLo, p.x, b, bLo, p.y, ownForward, ownBackward,
                        memory, offers, own, kept, before, std::move(rows),
                        std::move(saved));
            doOffered(a, b, ownForward, ownBackward, memory, offers, own, kept);
          } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
          }
          own.budget->give(kept);
        });
        spawned = true;
      } catch (const std::system_error&) {
        budget->give(taken);  // no thread to be had: do the part here
      }
    }
    if (!spawned) {
      // This thread does the part before, and offers the part after.
      Offer after{
          p.x, aHi, p.y, bHi, met.total - met.before, std::move(columns)};
      std::optional<OpenOffer> offered;
      if (budget != nullptr && after.bytes() >= kOfferBytes) {
        offered.emplace(offers, after);
      }
      bisectRange(a, aLo, p.x, b, bLo, p.y, forward, backward, memory, offers,
                  setup, held, met.before, std::move(handed.forward),
                  std::move(before));
      if (offered && !offered->withdraw()) {
        takenOver = true;
        break;
      }
      columns = std::move(after.columns);
    }
    handed.forward = {};  // the next range starts elsewhere
    aLo = p.x;
    bLo = p.y;
    differing = met.total - met.before;
  }
  if (!takenOver) {
    const std::int64_t rest =
        (std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo);
    settled(rest);
    // No search at all: what is left after the common ends differs whole.
    if (tellDiffering != nullptr)
      (*tellDiffering)(static_cast<std::uint64_t>(rest), true);
    if (aLo == aHi) {
      b.changed.setRange(static_cast<std::size_t>(bLo),
                         static_cast<std::size_t>(bHi));
    } else {
      a.changed.setRange(static_cast<std::size_t>(aLo),
                         static_cast<std::size_t>(aHi));
    }
  }
  if (!parts.empty() && setup.budget != nullptr && held > 1) {
    setup.budget->give(held - 1);
    held = 1;
  }
  for (std::jthread& t : parts) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Trims the equal ends of the range, marks a range with one empty side,
// and otherwise splits it at a middle snake: the part before the split by
// recursion, the part after it by looping. Each split halves the remaining
// differences, so the recursion depth grows with log D, not with length.
// The parts never overlap, so doing some of them on other threads changes
// nothing in the marks. Long snakes are remembered for this call alone.
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            Frontier& forward, Frontier& backward, const SearchSetup& setup) {
  SnakeMemory memory;
  Offers offers;
  unsigned held = setup.held;
  bisectRange(a, aLo, aHi, b, bLo, bHi, forward, backward, memory, offers,
              setup, held, std::nullopt, {}, nullptr);
}

EditScript diffCore(ByteView source, ByteView target,
                    const DiffOptions& options, const Sweep& sweep) {
  MarkedSequence a(source);
  MarkedSequence b(target);
  Frontier forward;
  Frontier backward;
  // Threads pay off only where a search can run long enough to be split;
  // below this no search has the diagonals to share.
  constexpr std::size_t kThreadedInput = 32768;
  std::optional<PhasePool> phases;
  std::optional<ProcessorBudget> budget;
  if (options.threads > 1 && source.size() + target.size() >= kThreadedInput) {
    phases.emplace(options.threads);
    budget.emplace(0);  // the first range holds them all
  }
  SearchSetup setup;
  setup.sweep = sweep;
  setup.phases = phases ? &*phases : nullptr;
  setup.budget = budget ? &*budget : nullptr;
  setup.held = phases ? phases->size() : 1;
  setup.progress = options.progress ? &options.progress : nullptr;
  setup.differing = options.differing ? &options.differing : nullptr;
  bisect(a, 0, static_cast<std::int32_t>(source.size()), b, 0,
         static_cast<std::int32_t>(target.size()), forward, backward, setup);
  return buildEditScript(a, b);
}

}  // namespace tarvex
