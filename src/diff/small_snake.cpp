#include "diff/small_snake.h"

#include <algorithm>
#include <array>

namespace tarvex::detail {

// The point lcsMiddleSnake's comment gives: with d = ceil(D / 2), on the
// least diagonal k = x - y that holds a point P with Cf(P) = d and Cb(P) =
// D - d, the largest x with Cf = d. Cf along a diagonal never falls as x
// grows and Cb never rises, so that holds on k exactly when the least x
// with Cb = D - d is at most the largest x with Cf = d. Here both costs
// come from the textbook recurrence over every point: a step across or
// down costs one, a match nothing.
std::optional<LcsPoint> smallMiddleSnake(ByteView a, ByteView b,
                                         std::int64_t differing) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto m = static_cast<std::int64_t>(b.size());
  const std::int64_t total = differing;
  // Each side alone first, so that the product cannot overflow.
  if (n == 0 || m == 0 || n >= kSmallSnakePoints || m >= kSmallSnakePoints ||
      (n + 1) * (m + 1) > kSmallSnakePoints || total < 1 || total > n + m) {
    return std::nullopt;
  }
  // Costs of at most n + m < kSmallSnakePoints fit 16 bits.
  std::array<std::uint16_t, kSmallSnakePoints> forward{};
  std::array<std::uint16_t, kSmallSnakePoints> backward{};
  const std::int64_t row = m + 1;
  auto at = [row](std::int64_t x, std::int64_t y) {
    return static_cast<std::size_t>(x * row + y);
  };
  for (std::int64_t x = 0; x <= n; ++x) {
    for (std::int64_t y = 0; y <= m; ++y) {
      std::int64_t cost = x + y;
      if (x > 0 && y > 0) {
        cost = 1 + std::min(forward[at(x - 1, y)], forward[at(x, y - 1)]);
        if (a[static_cast<std::size_t>(x - 1)] ==
            b[static_cast<std::size_t>(y - 1)]) {
          cost = std::min<std::int64_t>(cost, forward[at(x - 1, y - 1)]);
        }
      }
      forward[at(x, y)] = static_cast<std::uint16_t>(cost);
    }
  }
  if (forward[at(n, m)] != total) return std::nullopt;
  for (std::int64_t x = n; x >= 0; --x) {
    for (std::int64_t y = m; y >= 0; --y) {
      std::int64_t cost = (n - x) + (m - y);
      if (x < n && y < m) {
        cost = 1 + std::min(backward[at(x + 1, y)], backward[at(x, y + 1)]);
        if (a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
          cost = std::min<std::int64_t>(cost, backward[at(x + 1, y + 1)]);
        }
      }
      backward[at(x, y)] = static_cast<std::uint16_t>(cost);
    }
  }
  const std::int64_t d = (total + 1) / 2;
  const std::int64_t rest = total - d;
  const std::int64_t delta = n - m;
  for (std::int64_t k = std::max(-d, delta - rest);
       k <= std::min(d, delta + rest); ++k) {
    // The points of diagonal k in the rectangle: x from max(0, k) to
    // min(n, m + k).
    const std::int64_t low = std::max<std::int64_t>(0, k);
    const std::int64_t high = std::min(n, m + k);
    std::int64_t last = -1;  // the largest x with Cf = d
    for (std::int64_t x = high; x >= low; --x) {
      if (forward[at(x, x - k)] == d) {
        last = x;
        break;
      }
    }
    if (last < 0) continue;
    for (std::int64_t x = low; x <= last; ++x) {
      if (backward[at(x, x - k)] == rest) return LcsPoint{last, last - k};
    }
  }
  return std::nullopt;
}

}  // namespace tarvex::detail
