// Internal to the differencing engine: threads that share the sweep of one
// long search, one distance (a phase) at a time.
#ifndef TARVEX_DIFF_PHASE_POOL_H_
#define TARVEX_DIFF_PHASE_POOL_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex {

// A phase is cut into pieces; run() has the caller and any helper that is
// awake claim pieces from a shared ticket until none is left, and returns
// when every claimed piece is done. Nobody waits for a helper that is not
// running (asleep, or preempted on a busy machine): the caller simply does
// more pieces itself. A ticket holds the phase number and its number of
// pieces beside the next piece, so a helper that wakes up late cannot
// claim a piece of a phase that has moved on. A search runs thousands of
// short phases, so helpers spin briefly on the phase counter before they
// sleep on it. Made once per diff, used by the thread that calls diffCore.
class PhasePool {
 public:
  // Starts up to threads - 1 helpers; where the system gives fewer (a
  // thread limit), the work is shared among those there are.
  explicit PhasePool(unsigned threads);
  PhasePool(const PhasePool&) = delete;
  PhasePool& operator=(const PhasePool&) = delete;
  ~PhasePool();

  // The threads that take part in a phase, the caller among them.
  unsigned size() const { return static_cast<unsigned>(helpers_.size()) + 1; }

  // Runs job(0) .. job(pieces - 1), each exactly once, in any order and on
  // any of the threads; at most 65535 pieces. A piece that throws (memory
  // running out) ends only itself: the others still run, and run() then
  // throws the first such exception on the caller's thread, so that no
  // helper ends the process and no helper is left inside the job.
  void run(unsigned pieces, const std::function<void(unsigned)>& job);

 private:
  void claimPieces(std::uint64_t number);
  void serve();

  std::vector<std::thread> helpers_;
  std::atomic<std::uint32_t> phase_{0};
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
