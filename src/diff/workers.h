// Internal to the differencing engine: a small pool of threads that run
// one phase of the diagonal sweep together.
#ifndef TARVEX_DIFF_WORKERS_H_
#define TARVEX_DIFF_WORKERS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "diff.h"

namespace tarvex {

// A phase is a function of the participant's index; run() hands it to the
// first `count` participants (the caller is participant 0) and returns
// when all of them are done. Every helper takes part in every phase, idle
// or not, so none can lag behind into the next one. A search runs
// thousands of short phases, so hand-off and completion are lock-free:
// helpers spin briefly on the phase counter, then sleep on it.
class SearchWorkers {
 public:
  explicit SearchWorkers(unsigned threads)
      : idle_(static_cast<int>(threads) - 1) {
    for (unsigned i = 1; i < threads; ++i) {
      helpers_.emplace_back([this, i] { serve(i); });
    }
  }
  SearchWorkers(const SearchWorkers&) = delete;
  SearchWorkers& operator=(const SearchWorkers&) = delete;

  ~SearchWorkers() {
    stopping_.store(true, std::memory_order_relaxed);
    phase_.fetch_add(1, std::memory_order_release);
    phase_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Processors lent out to whole parts of the bisection. Each part takes
  // one for as long as it runs; the sweep uses only those left idle.
  unsigned idle() const {
    return static_cast<unsigned>(
        std::max(0, idle_.load(std::memory_order_relaxed)));
  }
  bool takeIdle() {
    int now = idle_.load(std::memory_order_relaxed);
    while (now > 0) {
      if (idle_.compare_exchange_weak(now, now - 1)) return true;
    }
    return false;
  }
  void giveIdle() { idle_.fetch_add(1); }

  // Runs job(0) .. job(count - 1), job(0) on the calling thread.
  void run(unsigned count, const std::function<void(unsigned)>& job) {
    if (count <= 1) {
      job(0);
      return;
    }
    job_ = &job;
    count_ = count;
    pending_.store(size() - 1, std::memory_order_relaxed);
    phase_.fetch_add(1, std::memory_order_release);
    phase_.notify_all();
    job(0);
    for (unsigned spins = 0; pending_.load(std::memory_order_acquire) != 0;
         ++spins) {
      if (spins > 4096) std::this_thread::yield();
    }
  }

 private:
  void serve(unsigned index) {
    std::uint32_t seen = 0;
    for (;;) {
      std::uint32_t now = phase_.load(std::memory_order_acquire);
      for (unsigned spins = 0; now == seen && spins < 20000; ++spins) {
        now = phase_.load(std::memory_order_acquire);
      }
      if (now == seen) {
        phase_.wait(seen, std::memory_order_acquire);
        continue;
      }
      seen = now;
      if (stopping_.load(std::memory_order_relaxed)) return;
      if (index < count_) (*job_)(index);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  std::vector<std::thread> helpers_;
  std::atomic<std::uint32_t> phase_{0};
  std::atomic<unsigned> pending_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> idle_{0};
  const std::function<void(unsigned)>* job_ = nullptr;
  unsigned count_ = 0;
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_WORKERS_H_
