// Internal to the differencing engine: the middle snake of a small range
// from the costs of all its points.
#ifndef TARVEX_DIFF_SMALL_SNAKE_H_
#define TARVEX_DIFF_SMALL_SNAKE_H_

#include <cstdint>
#include <optional>

#include "diff/lcs_snake.h"
#include "tarvex/edit_script.h"

namespace tarvex::detail {

// The points (|a| + 1) * (|b| + 1) of the largest range smallMiddleSnake
// takes.
inline constexpr std::int64_t kSmallSnakePoints = 1024;

// What lcsMiddleSnake(a, b, differing) gives, for ranges of at most
// kSmallSnakePoints points: the same point (or nothing for a wrong D), from
// the cost of every point to the start and to the end, kept on the stack.
// A diff of unrelated inputs ends in thousands of such ranges, each of
// which the columns would give two tables of 256 rows and a dozen
// allocations, and the search its fixed cost.
std::optional<LcsPoint> smallMiddleSnake(ByteView a, ByteView b,
                                         std::int64_t differing);

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_SMALL_SNAKE_H_
