#include "diff/phase_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarvex {

PhasePool::PhasePool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    auto helper = std::make_unique<Helper>();
    try {
      helper->thread = std::thread([this, h = helper.get()] { serve(*h); });
    } catch (const std::system_error&) {
      break;
    }
    helpers_.push_back(std::move(helper));
  }
}

PhasePool::~PhasePool() {
  stopping_.store(true, std::memory_order_relaxed);
  for (const auto& helper : helpers_) call(*helper);
  for (const auto& helper : helpers_) helper->thread.join();
}

void PhasePool::call(Helper& helper) {
  helper.calls.fetch_add(1, std::memory_order_release);
  helper.calls.notify_one();
}

void PhasePool::run(unsigned pieces, const std::function<void(unsigned)>& job) {
  if (pieces <= 1 || helpers_.empty()) {
    for (unsigned p = 0; p < pieces; ++p) job(p);
    return;
  }
  job_ = &job;
  finished_.store(0, std::memory_order_relaxed);
  const std::uint64_t number = ++phaseNumber_;
  ticket_.store(number << 32 | std::uint64_t{pieces} << 16,
                std::memory_order_release);
  // The first helpers, so that the same ones stay awake phase after phase.
  const std::size_t invited =
      std::min<std::size_t>(pieces - 1, helpers_.size());
  for (std::size_t h = 0; h < invited; ++h) call(*helpers_[h]);
  claimPieces(number);
  for (unsigned spins = 0; finished_.load(std::memory_order_acquire) != pieces;
       ++spins) {
    if (spins > 4096) std::this_thread::yield();
  }
  // Every piece has finished, and each failure was stored before its piece
  // counted as finished: nobody writes failure_ now.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

// Claims and runs pieces of phase `number` while there are any.
void PhasePool::claimPieces(std::uint64_t number) {
  std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
  while ((ticket >> 32) == number &&
         (ticket & 0xFFFFu) < ((ticket >> 16) & 0xFFFFu)) {
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1,
                                       std::memory_order_acq_rel)) {
      continue;
    }
    // A claimed piece keeps its phase from finishing, so job_ is still
    // this phase's.
    try {
      (*job_)(static_cast<unsigned>(ticket & 0xFFFFu));
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failureLock_);
      if (!failure_) failure_ = std::current_exception();
    }
    finished_.fetch_add(1, std::memory_order_acq_rel);
    ticket = ticket_.load(std::memory_order_acquire);
  }
}

// Reads of its call counter an invited helper spins for before it sleeps:
// 130 to 280 us on the machines measured, longer than most phases of a
// search take, since a helper woken from its sleep starts its pieces late.
// Only helpers called lately spin, so the others' processors stay free; ten
// times as long spends more processor time and is no faster (nor is a tenth).
constexpr unsigned kSpins = 200000;
// Every so many reads a spinning helper yields its processor. Where more
// threads of the diff are running than there are processors (the helpers
// of a part's pool spinning while other parts sweep, or a machine others
// use), a thread with work that is waiting for this processor then gets
// it within a microsecond or so, not at the end of the spinner's time
// slice, milliseconds later. With no thread waiting the yield returns at
// once; it makes the spin some 60% longer, which alone changes nothing.
constexpr unsigned kSpinsPerYield = 1024;

void PhasePool::serve(Helper& self) {
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t now = self.calls.load(std::memory_order_acquire);
    for (unsigned spins = 1; now == seen && spins <= kSpins; ++spins) {
      if (spins % kSpinsPerYield == 0) std::this_thread::yield();
      now = self.calls.load(std::memory_order_acquire);
    }
    if (now == seen) {
      self.calls.wait(seen, std::memory_order_acquire);
      continue;
    }
    seen = now;
    if (stopping_.load(std::memory_order_relaxed)) return;
    claimPieces(ticket_.load(std::memory_order_acquire) >> 32);
  }
}

}  // namespace tarvex
