// The phase pool hands a piece's exception back to the caller.
#include "diff/phase_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace tarvex {
namespace {

// Memory running out inside a piece, on a helper or on the caller, must end
// the run with that exception on the caller's thread once every other piece
// has run, exactly once: a helper that let it escape would end the process,
// and a caller that left early would leave helpers inside a job whose
// frame is gone. The caller's first piece waits for a helper to start one,
// so both kinds of thread take part.
TEST(PhasePool, APieceThatThrowsEndsItsRunOnTheCallersThread) {
  PhasePool pool(4);
  if (pool.size() < 2) GTEST_SKIP() << "no helper thread could be started";
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool helpersThrow : {true, false}) {
    SCOPED_TRACE(helpersThrow ? "a helper's piece throws"
                              : "the caller's piece throws");
    std::array<std::atomic<int>, 64> ran{};
    std::atomic<int> onHelpers{0};
    bool threw = false;
    try {
      pool.run(64, [&](unsigned p) {
        ++ran[p];
        const bool helper = std::this_thread::get_id() != caller;
        if (helper) {
          ++onHelpers;
        } else {
          const auto until =
              std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (onHelpers.load() == 0 &&
                 std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (helper == helpersThrow) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    ASSERT_GT(onHelpers.load(), 0) << "no helper ran a piece in 10 s";
    EXPECT_TRUE(threw);
    for (unsigned p = 0; p < ran.size(); ++p) {
      EXPECT_EQ(ran[p].load(), 1) << "piece " << p;
    }
  }
  // The pool goes on as before.
  std::atomic<unsigned> sum{0};
  pool.run(100, [&](unsigned p) { sum += p; });
  EXPECT_EQ(sum.load(), 4950u);
}

}  // namespace
}  // namespace tarvex
