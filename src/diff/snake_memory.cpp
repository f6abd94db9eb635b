#include "diff/snake_memory.h"

#include "diff/match.h"

namespace tarvex {

void SnakeMemory::Runs::remember(const EqualRun& run) {
  if (list.size() < kMost) {
    list.push_back(run);
  } else {
    list[next++ % kMost] = run;
  }
}

// Called for runs already kLongRun long: look for what is remembered on
// this diagonal, then compare on and remember the run.
std::int64_t SnakeMemory::extendForward(const char* a, const char* b,
                                        std::int64_t x, std::int64_t y,
                                        std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  {
    const std::lock_guard<std::mutex> hold(forward_.lock);
    for (const EqualRun& run : forward_.list) {
      if (run.diagonal != k || x + n < run.begin || x + n > run.end) continue;
      if (run.end - x >= limit) return limit;
      if (run.closed) return run.end - x;
      n = run.end - x;  // known equal so far; go on from its end
      break;
    }
  }
  n += detail::matchForward(a + x + n, b + y + n, limit - n);
  const std::lock_guard<std::mutex> hold(forward_.lock);
  forward_.remember({k, x, x + n, n < limit});
  return n;
}

std::int64_t SnakeMemory::extendBackward(const char* a, const char* b,
                                         std::int64_t x, std::int64_t y,
                                         std::int64_t limit, std::int64_t n) {
  const std::int64_t k = x - y;
  {
    const std::lock_guard<std::mutex> hold(backward_.lock);
    for (const EqualRun& run : backward_.list) {
      if (run.diagonal != k || x - n < run.begin || x - n > run.end) continue;
      if (x - run.begin >= limit) return limit;
      if (run.closed) return x - run.begin;
      n = x - run.begin;
      break;
    }
  }
  n += detail::matchBackward(a + x - n, b + y - n, limit - n);
  const std::lock_guard<std::mutex> hold(backward_.lock);
  backward_.remember({k, x - n, x, n < limit});
  return n;
}

}  // namespace tarvex
