// The portable kernel: one diagonal at a time, in plain C++. It is what
// every CPU without a kernel of its own runs, and the yardstick the others
// are tested against.
//
// Most diagonals of a search have no snake at all (their first byte pair
// differs), so the loop over the inner ranks does only the start point and
// one byte compare, with everything it needs in registers; a snake is
// followed, word by word, out of line. The outermost ranks, 0 and d, take
// the plain steps of diagonal_step.h.
#include <algorithm>
#include <cstdint>

#include "diff/diagonal_step.h"
#include "diff/match.h"
#include "diff/sweep.h"

namespace tarvex {

namespace {

// Forward x and y only grow from (aLo, bLo), so only the upper ends of the
// ranges need a test: x < aHi and y < bHi, both at once by the sign of
// (x - aHi) & (y - bHi). Rank i starts from ranks i - 1 (a step right)
// and i (a step down) of the distance before.
struct Forward {
  const SearchRange& g;
  const unsigned char* const A = g.A;
  const unsigned char* const B = g.B;
  const std::int64_t aEnd = g.aHi;
  const std::int64_t bEnd = g.bHi;

  static std::int64_t mid(const SearchRange& r) { return r.fmid; }
  template <typename Cell>
  static void one(const SearchRange& r, std::int64_t d, const Cell* prev,
                  Cell* cur, std::int64_t i) {
    detail::forwardOne(r, d, prev, cur, i);
  }
  static std::int64_t start(std::int64_t lower, std::int64_t same) {
    return lower + 1 > same ? lower + 1 : same;
  }
  bool firstEqual(std::int64_t x, std::int64_t y) const {
    return ((x - aEnd) & (y - bEnd)) < 0 && A[x] == B[y];
  }
  // The end of the snake from (x, y), whose first byte pair is equal.
  [[gnu::noinline]] std::int64_t follow(std::int64_t x, std::int64_t y) const {
    return x + detail::snakeForward(g.memory,
                                    reinterpret_cast<const char*>(g.A),
                                    reinterpret_cast<const char*>(g.B), x, y,
                                    std::min(aEnd - x, bEnd - y));
  }
};

// The mirror: backward x and y only shrink from (aHi, bHi), and rank i
// starts from ranks i (a step left) and i - 1 (a step up).
struct Backward {
  const SearchRange& g;
  const unsigned char* const A = g.A;
  const unsigned char* const B = g.B;
  const std::int64_t aEnd = g.aLo;
  const std::int64_t bEnd = g.bLo;

  static std::int64_t mid(const SearchRange& r) { return r.bmid; }
  template <typename Cell>
  static void one(const SearchRange& r, std::int64_t d, const Cell* prev,
                  Cell* cur, std::int64_t i) {
    detail::backwardOne(r, d, prev, cur, i);
  }
  static std::int64_t start(std::int64_t lower, std::int64_t same) {
    return same - 1 < lower ? same - 1 : lower;
  }
  bool firstEqual(std::int64_t x, std::int64_t y) const {
    return ((aEnd - x) & (bEnd - y)) < 0 && A[x - 1] == B[y - 1];
  }
  [[gnu::noinline]] std::int64_t follow(std::int64_t x, std::int64_t y) const {
    return x - detail::snakeBackward(g.memory,
                                     reinterpret_cast<const char*>(g.A),
                                     reinterpret_cast<const char*>(g.B), x, y,
                                     std::min(x - aEnd, y - bEnd));
  }
};

template <typename Dir, typename Cell>
void sweepPortable(const SearchRange& g, std::int64_t d, const Cell* prev,
                   Cell* cur, std::int64_t lo, std::int64_t hi) {
  std::int64_t i = lo;
  if (i < hi && (d == 0 || i == 0)) Dir::one(g, d, prev, cur, i++);
  const std::int64_t inner = std::min(hi, d);
  if (i < inner) {
    const Dir dir{g};
    std::int64_t k = Dir::mid(g) - d + 2 * i;
    std::int64_t lower = prev[i - 1];  // rank i - 1 of the distance before
    for (; i < inner; ++i, k += 2) {
      const std::int64_t same = prev[i];
      std::int64_t x = Dir::start(lower, same);
      lower = same;
      const std::int64_t y = x - k;
      if (dir.firstEqual(x, y)) x = dir.follow(x, y);
      cur[i] = static_cast<Cell>(x);
    }
  }
  if (i < hi) Dir::one(g, d, prev, cur, i);  // rank d
}

template <typename Cell>
constexpr SweepSteps<Cell> kPortableSteps = {&sweepPortable<Forward, Cell>,
                                             &sweepPortable<Backward, Cell>,
                                             &detail::firstMeetingPlain<Cell>};

}  // namespace

constinit const SweepKernel kPortableKernel = {KernelId::Portable, "portable",
                                               &kPortableSteps<std::int32_t>,
                                               &kPortableSteps<std::int64_t>};

}  // namespace tarvex
