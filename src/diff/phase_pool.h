// Internal to the differencing engine: threads that share the sweep of one
// long search, one distance (a phase) at a time.
#ifndef TARVEX_DIFF_PHASE_POOL_H_
#define TARVEX_DIFF_PHASE_POOL_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex {

// A phase is cut into pieces; run() invites as many helpers as there are
// pieces beyond the caller's, and the caller and the invited helpers that
// are awake claim pieces from a shared ticket until none is left; it
// returns when every claimed piece is done. Nobody waits for a helper that
// is not running (asleep, or preempted on a busy machine): the caller
// simply does more pieces itself. A ticket holds the phase number and its
// number of pieces beside the next piece, so a helper that wakes up late
// cannot claim a piece of a phase that has moved on. A search runs
// thousands of short phases, so an invited helper spins briefly on its own
// call counter before it sleeps on it. Helpers not invited stay asleep:
// while parts of the bisection run on threads of their own, a phase cut
// into fewer pieces than the pool has threads leaves the rest of the
// processors to them. Made once per diff (or per part), used by the thread
// that made it.
class PhasePool {
 public:
  // Starts up to threads - 1 helpers; where the system gives fewer (a
  // thread limit), the work is shared among those there are.
  explicit PhasePool(unsigned threads);
  PhasePool(const PhasePool&) = delete;
  PhasePool& operator=(const PhasePool&) = delete;
  ~PhasePool();

  // The threads that may take part in a phase, the caller among them.
  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Runs job(0) .. job(pieces - 1), each exactly once, in any order and on
  // any of the threads; at most 65535 pieces. A piece that throws (memory
  // running out) ends only itself: the others still run, and run() then
  // throws the first such exception on the caller's thread, so that no
  // helper ends the process and no helper is left inside the job.
  void run(unsigned pieces, const std::function<void(unsigned)>& job);

 private:
  // One helper thread and the counter run() bumps to call it, on a cache
  // line of its own so that a spinning helper reads only its own line.
  struct alignas(64) Helper {
    std::atomic<std::uint32_t> calls{0};
    std::thread thread;
  };

  void claimPieces(std::uint64_t number);
  void serve(Helper& self);
  void call(Helper& helper);

  std::vector<std::unique_ptr<Helper>> helpers_;
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<unsigned> finished_{0};
  std::atomic<bool> stopping_{false};
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t phaseNumber_ = 0;
  std::mutex failureLock_;
  std::exception_ptr failure_;  // of the phase running
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_PHASE_POOL_H_
