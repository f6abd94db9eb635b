#include <algorithm>

#include "diff.h"
#include "match.h"

namespace tarvex {

void ChangeMarks::setRange(std::size_t lo, std::size_t hi) {
  for (; lo < hi && lo % 64 != 0; ++lo) set(lo);
  for (; hi - lo >= 64; lo += 64) words_[lo / 64] = ~std::uint64_t{0};
  for (; lo < hi; ++lo) set(lo);
}

std::size_t ChangeMarks::findNext(std::size_t from, bool value) const {
  if (from >= size_) return size_;
  const std::uint64_t flip = value ? 0 : ~std::uint64_t{0};
  std::size_t w = from / 64;
  // Bits below `from` in its word are masked off before looking.
  std::uint64_t bits = (words_[w] ^ flip) & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == words_.size()) return size_;
    bits = words_[w] ^ flip;
  }
  return std::min(size_, w * 64 + __builtin_ctzll(bits));
}

void Frontier::reserve(std::int64_t reach) {
  if (!cells_.empty() && centre_ >= reach) return;
  // Doubling keeps the total cost of growing linear in the reach.
  const std::int64_t centre = std::max<std::int64_t>(2 * reach, 64);
  std::vector<std::int64_t> grown(static_cast<std::size_t>(2 * centre + 1));
  std::copy(cells_.begin(), cells_.end(),
            grown.begin() + static_cast<std::ptrdiff_t>(centre - centre_));
  cells_ = std::move(grown);
  centre_ = centre;
}

// Runs the forward search from (aLo, bLo) and the backward search from
// (aHi, bHi) one distance at a time until their furthest points overlap on
// a diagonal. Forward diagonals are numbered from the start diagonal fmid,
// backward ones from the end diagonal bmid; the forward pass checks for a
// meeting when the total length is odd and the backward pass when it is
// even, since only then can the two have spent the same distance. Each
// pass at distance d reads only what the same call wrote at d - 1 (or the
// seeds), so no clearing is needed between calls. The result is always
// the forward search's end of snake on the meeting diagonal.
SnakePoint findMiddleSnake(const MarkedSequence& a, std::int32_t aLo,
                           std::int32_t aHi, const MarkedSequence& b,
                           std::int32_t bLo, std::int32_t bHi,
                           Frontier& forward, Frontier& backward) {
  const char* const A = a.bytes.data();
  const char* const B = b.bytes.data();
  const std::int64_t total =
      std::int64_t{aHi} - aLo + (std::int64_t{bHi} - bLo);
  const std::int64_t fmid = std::int64_t{aLo} - bLo;
  const std::int64_t bmid = std::int64_t{aHi} - bHi;
  const bool odd = (total & 1) != 0;
  const std::int64_t dLast = total / 2 + 1;
  auto F = [&](std::int64_t k) -> std::int64_t& {
    return forward.at(k - fmid);
  };
  auto R = [&](std::int64_t k) -> std::int64_t& {
    return backward.at(k - bmid);
  };

  forward.reserve(1);
  backward.reserve(1);
  F(fmid + 1) = aLo;
  R(bmid - 1) = aHi;
  for (std::int64_t d = 0; d <= dLast; ++d) {
    forward.reserve(d + 1);
    backward.reserve(d + 1);
    for (std::int64_t k = fmid - d; k <= fmid + d; k += 2) {
      std::int64_t x;
      if (k == fmid - d) {
        x = F(k + 1);
      } else if (k == fmid + d) {
        x = F(k - 1) + 1;
      } else {
        x = std::max(F(k - 1) + 1, F(k + 1));
      }
      const std::int64_t y = x - k;
      if (x < aHi && y < bHi) {
        x += detail::matchForward(A + x, B + y, std::min(aHi - x, bHi - y));
      }
      F(k) = x;
      if (odd && bmid - d < k && k < bmid + d && R(k) <= x) {
        return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(x - k)};
      }
    }
    for (std::int64_t k = bmid - d; k <= bmid + d; k += 2) {
      std::int64_t x;
      if (k == bmid + d) {
        x = R(k - 1);
      } else if (k == bmid - d) {
        x = R(k + 1) - 1;
      } else {
        x = std::min(R(k + 1) - 1, R(k - 1));
      }
      const std::int64_t y = x - k;
      if (x > aLo && y > bLo) {
        x -= detail::matchBackward(A + x, B + y, std::min(x - aLo, y - bLo));
      }
      R(k) = x;
      if (!odd && fmid - d <= k && k <= fmid + d && x <= F(k)) {
        const std::int64_t fx = F(k);
        return {static_cast<std::int32_t>(fx),
                static_cast<std::int32_t>(fx - k)};
      }
    }
  }
  // A meeting is always found by distance ceil(D / 2) <= dLast; this line
  // only keeps the function total.
  return {aLo, bLo};
}

// Trims the equal ends of the range, marks a range with one empty side,
// and otherwise splits it at a middle snake: the part before the split by
// recursion, the part after it by looping. Each split halves the remaining
// differences, so the recursion depth grows with log D, not with length.
void bisect(MarkedSequence& a, std::int32_t aLo, std::int32_t aHi,
            MarkedSequence& b, std::int32_t bLo, std::int32_t bHi,
            Frontier& forward, Frontier& backward) {
  const char* const A = a.bytes.data();
  const char* const B = b.bytes.data();
  for (;;) {
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::matchForward(
          A + aLo, B + bLo, std::min(aHi - aLo, bHi - bLo)));
      aLo += n;
      bLo += n;
    }
    if (aLo < aHi && bLo < bHi) {
      const auto n = static_cast<std::int32_t>(detail::matchBackward(
          A + aHi, B + bHi, std::min(aHi - aLo, bHi - bLo)));
      aHi -= n;
      bHi -= n;
    }
    if (aLo == aHi) {
      b.changed.setRange(static_cast<std::size_t>(bLo),
                         static_cast<std::size_t>(bHi));
      return;
    }
    if (bLo == bHi) {
      a.changed.setRange(static_cast<std::size_t>(aLo),
                         static_cast<std::size_t>(aHi));
      return;
    }
    const SnakePoint p =
        findMiddleSnake(a, aLo, aHi, b, bLo, bHi, forward, backward);
    bisect(a, aLo, p.x, b, bLo, p.y, forward, backward);
    aLo = p.x;
    bLo = p.y;
  }
}

}  // namespace tarvex
