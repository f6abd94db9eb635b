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
// memory for its own call, and every part of it shares that one, on
// whichever thread it runs, as do the threads that share the sweep of one
// search, hence the lock. Parts on threads of their own used to keep
// memories of their own and followed again, on all cores, the runs the
// others had followed: 254 MB compared instead of 76 MB on two 64 MiB
// inputs with 20 edits, and 1.15 times the time.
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
  // Source positions [begin, end) agree with the target on this diagonal.
  // A run is remembered by whichever direction followed it and used by
  // both: the forward search of one part of a bisection meets the runs
  // that the backward search of the part around it followed, from the
  // other end.
  struct EqualRun {
    std::int64_t diagonal;
    std::int64_t begin;
    std::int64_t end;
    bool closedBelow;  // the bytes before begin differ
    bool closedAbove;  // the bytes at end differ
  };
  // The most recent runs. A bisection follows long snakes on a handful of
  // diagonals at a time, and every lookup scans the whole list under its
  // lock: a few dozen keep the ones still in use, and scanning them costs
  // far less than comparing a single run again.
  static constexpr std::size_t kMost = 64;
  // A run found below in the list on the diagonal, taking in position at
  // (its begin at or below at, its end at or above), or null.
  const EqualRun* find(std::int64_t diagonal, std::int64_t at) const;
  // Keeps run, in place of one it takes in, else of the oldest.
  void remember(const EqualRun& run);

  std::mutex lock_;
  std::vector<EqualRun> list_;
  std::size_t next_ = 0;  // the oldest, once the list is full
};

}  // namespace tarvex

#endif  // TARVEX_DIFF_SNAKE_MEMORY_H_
