// Internal to the differencing engine: long runs of equal bytes that one
// bisection has already followed.
#ifndef TARVEX_DIFF_SNAKE_MEMORY_H_
#define TARVEX_DIFF_SNAKE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarvex {

// Inputs that differ in a few places give snakes of megabytes, and every
// level of the bisection would otherwise compare them again. What is
// remembered are facts about the inputs of one bisection: bisect makes a
// memory for its own call, and a part it runs on another thread makes one
// of its own. The threads that share the sweep of one search share its
// memory, hence the locks.
class SnakeMemory {
 public:
  // Snakes at least this long are remembered; shorter ones are cheaper to
  // compare again than to look up.
  static constexpr std::int64_t kLongRun = std::int64_t{1} << 16;

  // The number of equal bytes from source position x and target position
  // y of the whole inputs a and b onwards, at most `limit`, when the first
  // n of them (at least kLongRun) are known to be equal.
  std::int64_t extendForward(const char* a, const char* b, std::int64_t x,
                             std::int64_t y, std::int64_t limit,
                             std::int64_t n);
  // The mirror: equal bytes ending just before x and y.
  std::int64_t extendBackward(const char* a, const char* b, std::int64_t x,
                              std::int64_t y, std::int64_t limit,
                              std::int64_t n);

 private:
  struct EqualRun {
    std::int64_t diagonal;
    std::int64_t begin;  // source positions [begin, end) on that diagonal
    std::int64_t end;
    bool closed;  // the run ends at a mismatch, not at a range bound
  };
  // The most recent runs of one direction. A bisection follows long snakes
  // on a handful of diagonals at a time, and every lookup scans the whole
  // list under its lock: a few dozen keep the ones still in use, and
  // scanning them costs far less than comparing a single run again.
  struct Runs {
    static constexpr std::size_t kMost = 64;
    std::mutex lock;
    std::vector<EqualRun> list;
    std::size_t next = 0;  // the oldest, once the list is full
    void remember(const EqualRun& run);
  };
  Runs forward_;
  Runs backward_;
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_SNAKE_MEMORY_H_
