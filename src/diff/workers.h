// Internal to the differencing engine: a small pool of threads that share
// one phase of the diagonal sweep, and lend idle processors to whole parts
// of the bisection.
#ifndef TARVEX_DIFF_WORKERS_H_
#define TARVEX_DIFF_WORKERS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "tarvex/diff.h"

namespace tarvex {

// A phase is cut into pieces; run() has the caller and any helper that is
// awake claim pieces from a shared ticket until none is left, and returns
// when every claimed piece is done. Nobody waits for a helper that is not
// running (asleep, or preempted on a busy machine): the caller simply does
// more pieces itself. A ticket holds the phase number and its number of
// pieces beside the next piece, so a helper that wakes up late cannot
// claim a piece of a phase that has moved on. A search runs thousands of short
// phases, so helpers spin briefly on the phase counter before they sleep on it.
class SearchWorkers {
 public:
  // Starts up to threads - 1 helpers; where the system gives fewer (a
  // thread limit), the work is shared among those there are.
  explicit SearchWorkers(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    idle_.store(static_cast<int>(helpers_.size()));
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

  // Runs job(0) .. job(pieces - 1), each exactly once, in any order and on
  // any of the threads; at most 65535 pieces.
  void run(unsigned pieces, const std::function<void(unsigned)>& job) {
    if (pieces <= 1 || helpers_.empty()) {
      for (unsigned p = 0; p < pieces; ++p) job(p);
      return;
    }
    job_ = &job;
    finished_.store(0, std::memory_order_relaxed);
    const std::uint64_t number = ++phaseNumber_;
    ticket_.store(number << 32 | std::uint64_t{pieces} << 16,
                  std::memory_order_release);
    phase_.fetch_add(1, std::memory_order_release);
    phase_.notify_all();
    claimPieces(number);
    for (unsigned spins = 0;
         finished_.load(std::memory_order_acquire) != pieces; ++spins) {
      if (spins > 4096) std::this_thread::yield();
    }
  }

 private:
  // Claims and runs pieces of phase `number` while there are any.
  void claimPieces(std::uint64_t number) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    while ((ticket >> 32) == number &&
           (ticket & 0xFFFFu) < ((ticket >> 16) & 0xFFFFu)) {
      if (!ticket_.compare_exchange_weak(ticket, ticket + 1,
                                         std::memory_order_acq_rel)) {
        continue;
      }
      // A claimed piece keeps its phase from finishing, so job_ is still
      // this phase's.
      (*job_)(static_cast<unsigned>(ticket & 0xFFFFu));
      finished_.fetch_add(1, std::memory_order_acq_rel);
      ticket = ticket_.load(std::memory_order_acquire);
    }
  }

  void serve() {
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
      claimPieces(ticket_.load(std::memory_order_acquire) >> 32);
    }
  }

  std::vector<std::thread> helpers_;
  std::atomic<std::uint32_t> phase_{0};
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<unsigned> finished_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> idle_{0};
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t phaseNumber_ = 0;
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_WORKERS_H_
