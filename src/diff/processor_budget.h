// Internal to the differencing engine: the processors a diff may lend to
// whole parts of its bisection.
#ifndef TARVEX_DIFF_PROCESSOR_BUDGET_H_
#define TARVEX_DIFF_PROCESSOR_BUDGET_H_

#include <algorithm>
#include <atomic>

namespace tarvex {

// The processors of a diff that no part of its bisection holds. The first
// range holds them all and hands them on to the parts it splits off
// (bisect.cpp); a part gives back what it holds when it ends, and a range
// with no processor to hand on takes parts' processors from here. A sweep
// uses those its part holds and any idle here, so the parts never ask for
// many more processors between them than the diff was given.
class ProcessorBudget {
 public:
  explicit ProcessorBudget(unsigned spare) : idle_(static_cast<int>(spare)) {}

  unsigned idle() const {
    return static_cast<unsigned>(
        std::max(0, idle_.load(std::memory_order_relaxed)));
  }
  // Takes up to `most` idle processors; returns how many it got.
  unsigned takeUpTo(unsigned most) {
    int now = idle_.load(std::memory_order_relaxed);
    for (;;) {
      const int taken = std::min(now, static_cast<int>(most));
      if (taken <= 0) return 0;
      if (idle_.compare_exchange_weak(now, now - taken)) {
        return static_cast<unsigned>(taken);
      }
    }
  }
  void give(unsigned count) { idle_.fetch_add(static_cast<int>(count)); }

 private:
  std::atomic<int> idle_;
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_PROCESSOR_BUDGET_H_
