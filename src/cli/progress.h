// A progress line for long runs, shown only to a person at a terminal.
#ifndef TARVEX_CLI_PROGRESS_H_
#define TARVEX_CLI_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tarvex/edit_script.h"

namespace tarvex {

// While alive, and only when standard error is a terminal, a ticker wakes
// a few times a second; once the job has run for about a second it keeps
// one line on standard error up to date ("tarvex: 42% settled"), and the
// line is erased when the object ends. When standard error is not a
// terminal it does nothing at all, so scripts see exactly the same streams.
class ProgressLine {
 public:
  // `what` names the share shown, e.g. "settled" or "written".
  explicit ProgressLine(const char* what);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // The callback an engine reports to; empty when nothing is shown, so the
  // engine does not even pay for the calls.
  Progress sink();

 private:
  void tick();

  const char* what_;
  bool enabled_ = false;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  unsigned shownPercent_ = 0;
  std::thread ticker_;
};

}  // namespace tarvex

#endif  // TARVEX_CLI_PROGRESS_H_
