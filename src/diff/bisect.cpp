// The bisection, and diffCore around it: marks every byte outside one
// longest common subsequence, splitting ranges at middle snakes.
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diff/core.h"
#include "diff/match.h"
#include "diff/phase_pool.h"
#include "diff/processor_budget.h"
#include "diff/snake_memory.h"

namespace tarvex {

namespace {

// A part of the bisection with at least this many bytes is worth a thread
// of its own when a processor is idle.
constexpr std::int64_t kTaskBytes = 8192;

// Parts run on threads of their own get frontiers and a snake memory of
// their own, and no phase pool (that belongs to the calling thread); all
// of them have ended when this returns.
void bisectRange(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
                 MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
                 Frontier& forward, Frontier& backward, SnakeMemory& memory,
                 const SearchSetup& firstSetup) {
  // Only the first search of the range says how many bytes differ; every
  // later one, and every part, runs without it.
  SearchSetup setup = firstSetup;
  const auto* differing = std::exchange(setup.differing, nullptr);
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
    SearchSetup search = setup;
    search.differing = std::exchange(differing, nullptr);
    const SnakePoint p = findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward,
                                         backward, search, &memory);
    const std::int64_t bytes =
        (std::int64_t{p.x} - aLo) + (std::int64_t{p.y} - bLo);
    ProcessorBudget* const budget = setup.budget;
    bool spawned = false;
    if (budget != nullptr && bytes >= kTaskBytes && budget->take()) {
      SearchSetup own = setup;
      own.phases = nullptr;
      try {
        parts.emplace_back([&a, &b, &failureLock, &failure, own, aLo, bLo, p] {
          try {
            Frontier ownForward;
            Frontier ownBackward;
            SnakeMemory ownMemory;
            bisectRange(a, aLo, p.x, b, bLo, p.y, ownForward, ownBackward,
                        ownMemory, own);
          } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
          }
          own.budget->give();
        });
        spawned = true;
      } catch (const std::system_error&) {
        budget->give();  // no thread to be had: do the part here
      }
    }
    if (!spawned) {
      bisectRange(a, aLo, p.x, b, bLo, p.y, forward, backward, memory, setup);
    }
    aLo = p.x;
    bLo = p.y;
  }
  const std::int64_t rest =
      (std::int64_t{aHi} - aLo) + (std::int64_t{bHi} - bLo);
  settled(rest);
  // No search at all: what is left after the common ends differs whole.
  if (differing != nullptr)
    (*differing)(static_cast<std::uint64_t>(rest), true);
  if (aLo == aHi) {
    b.changed.setRange(static_cast<std::size_t>(bLo),
                       static_cast<std::size_t>(bHi));
  } else {
    a.changed.setRange(static_cast<std::size_t>(aLo),
                       static_cast<std::size_t>(aHi));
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
  bisectRange(a, aLo, aHi, b, bLo, bHi, forward, backward, memory, setup);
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
    budget.emplace(phases->size() - 1);
  }
  SearchSetup setup;
  setup.sweep = sweep;
  setup.phases = phases ? &*phases : nullptr;
  setup.budget = budget ? &*budget : nullptr;
  setup.progress = options.progress ? &options.progress : nullptr;
  setup.differing = options.differing ? &options.differing : nullptr;
  bisect(a, 0, static_cast<std::int32_t>(source.size()), b, 0,
         static_cast<std::int32_t>(target.size()), forward, backward, setup);
  return buildEditScript(a, b);
}

}  // namespace tarvex
