// A progress line for long runs, shown only to a person at a terminal.
#ifndef TARVEX_CLI_PROGRESS_H_
#define TARVEX_CLI_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tarvex/edit_script.h"

namespace tarvex {

// What the line says at one moment.
struct ProgressState {
  const char* doing;  // "diffing", "patching"
  const char* share;  // what the percentage counts: "settled", "written"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Diffs only: bytes known to differ, and whether that is the final count
  // or a lower bound that the search is still raising.
  bool differKnown = false;
  std::uint64_t differ = 0;
  bool differExact = false;
  std::uint64_t seconds = 0;
};

// The line's text, without the carriage return that starts it:
//   "tarvex: diffing, at least 18,304 bytes differ so far, 12 s"
//   "tarvex: diffing, 36,610 bytes differ, 42% settled, 20 s"
//   "tarvex: patching, 42% written, 3 s"
std::string progressText(const ProgressState& state);

// While alive, and only when standard error is a terminal, a ticker wakes
// a few times a second; once the job has run for about a second it keeps
// one line on standard error up to date, and the line is erased when the
// object ends, and also when SIGINT or SIGTERM ends the run. When standard
// error is not a terminal it does nothing at all, so scripts see exactly
// the same streams.
class ProgressLine {
 public:
  ProgressLine(const char* doing, const char* share);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // The callbacks an engine reports to; empty when nothing is shown, so the
  // engine does not even pay for the calls.
  Progress sink();
  std::function<void(std::uint64_t bytes, bool exact)> differingSink();

 private:
  void tick();

  const char* doing_;
  const char* share_;
  bool enabled_ = false;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  // Bytes known to differ, plus one (0: nothing known yet); the top bit
  // says the count is exact.
  std::atomic<std::uint64_t> differ_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace tarvex

#endif  // TARVEX_CLI_PROGRESS_H_
