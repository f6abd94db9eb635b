#include "diff/snake_memory.h"

#include <algorithm>

#include "diff/match.h"

namespace tarvex {

const SnakeMemory::EqualRun* SnakeMemory::find(std::int64_t diagonal,
                                               std::int64_t at) const {
  for (const EqualRun& run : list_) {
    if (run.diagonal == diagonal && run.begin <= at && at <= run.end) {
      return &run;
    }
  }
  return nullptr;
}

void SnakeMemory::remember(const EqualRun& run) {
  for (EqualRun& old : list_) {
    if (old.diagonal == run.diagonal && run.begin <= old.begin &&
        old.end <= run.end) {
      old = run;
      return;
    }
  }
  if (list_.size() < kMost) {
    list_.push_back(run);
  } else {
    list_[next_++ % kMost] = run;
  }
}

// Called for runs already kLongRun long: look for what is remembered on
// this diagonal, then compare on and remember the run. The first n bytes
// from x are equal and reach into a run found, so the two make one run;
// where the run found is closed above, so is the whole. A run closed below
// begins at or below x (the byte before x + n it would differ at is one of
// the n equal ones otherwise), which the merged run keeps.
std::int64_t SnakeMemory::extendForward(const char* a, const char* b,
                                        std::int64_t x, std::int64_t y,
                                        std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  EqualRun merged{k, x, x, false, false};
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (const EqualRun* run = find(k, x + n)) {
      if (run->end - x >= limit) return limit;
      if (run->closedAbove) return run->end - x;
      n = run->end - x;  // known equal so far; go on from its end
      merged.begin = std::min(x, run->begin);
      merged.closedBelow = run->begin <= x && run->closedBelow;
    }
  }
  n += detail::matchForward(a + x + n, b + y + n, limit - n);
  merged.end = x + n;
  merged.closedAbove = n < limit;
  const std::lock_guard<std::mutex> hold(lock_);
  remember(merged);
  return n;
}

// The mirror: the n bytes before x are equal and reach down into a run.
std::int64_t SnakeMemory::extendBackward(const char* a, const char* b,
                                         std::int64_t x, std::int64_t y,
                                         std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  EqualRun merged{k, x, x, false, false};
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (const EqualRun* run = find(k, x - n)) {
      if (x - run->begin >= limit) return limit;
      if (run->closedBelow) return x - run->begin;
      n = x - run->begin;
      merged.end = std::max(x, run->end);
      merged.closedAbove = run->end >= x && run->closedAbove;
    }
  }
  n += detail::matchBackward(a + x - n, b + y - n, limit - n);
  merged.begin = x - n;
  merged.closedBelow = n < limit;
  const std::lock_guard<std::mutex> hold(lock_);
  remember(merged);
  return n;
}

}  // namespace tarvex
