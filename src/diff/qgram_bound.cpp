#include "diff/qgram_bound.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace tarvex::detail {

namespace {

// The L1 distance between the counts of a's and b's q-grams (strings of q
// bytes at every position), each q-gram counted in bucket key(q-gram).
template <unsigned kQ, typename Key>
std::int64_t qgramDistance(ByteView a, ByteView b, std::size_t buckets,
                           Key key) {
  static_assert(kQ >= 1 && kQ <= 3, "a q-gram is kept in 32 bits");
  std::vector<std::int32_t> count(buckets, 0);
  std::int64_t distance = 0;
  auto add = [&](ByteView s, std::int32_t sign) {
    if (s.size() < kQ) return;
    std::uint32_t gram = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      gram = gram << 8 | static_cast<unsigned char>(s[i]);
      if (i + 1 < kQ) continue;
      std::int32_t& c = count[key(gram & ((std::uint32_t{1} << (8 * kQ)) - 1))];
      // |c + sign| = |c| + 1 when c has sign's sign or is zero.
      distance += (sign > 0 ? c >= 0 : c <= 0) ? 1 : -1;
      c += sign;
    }
  };
  add(a, 1);
  add(b, -1);
  return distance;
}

}  // namespace

// One insertion or deletion changes the q-grams at the positions around it
// only: it removes the q (or q - 1) q-grams that held the byte or spanned
// the gap, and makes q - 1 (or q) new ones, so it moves the L1 distance of
// the two inputs' q-gram counts by at most 2q - 1, and D edits by at most
// (2q - 1) D. So D >= L1 / (2q - 1). Counting several q-grams in one
// bucket adds counts of opposite signs together, which can only lower the
// L1 distance: the bound holds for any buckets. Pairs of bytes are counted
// exactly (65,536 of them); triples, the stronger bound on unrelated
// inputs, in buckets by a multiplicative hash, four to eight for each
// triple of the inputs, up to 2^20 (4 MiB of counts). Counts are 32-bit:
// a range of the engine fits. Were the bound ever too high, a diff would
// only take longer: the columns find the very point the search does. The
// triples' table is most of the cost (between unrelated 64 KiB inputs, 4
// ms of a first call against well under one for the pairs), so it is
// spared where the pairs already say enough.
std::int64_t qgramLowerBound(ByteView a, ByteView b, std::int64_t enough) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto m = static_cast<std::int64_t>(b.size());
  std::int64_t bound = n > m ? n - m : m - n;
  const std::int64_t pairs = qgramDistance<2>(
      a, b, std::size_t{1} << 16, [](std::uint32_t g) { return g; });
  bound = std::max(bound, (pairs + 2) / 3);
  if (bound > enough) return bound;
  const std::size_t grams = a.size() + b.size();
  const unsigned bits =
      std::clamp(static_cast<unsigned>(std::bit_width(4 * grams)), 12u, 20u);
  const std::int64_t triples = qgramDistance<3>(
      a, b, std::size_t{1} << bits,
      [bits](std::uint32_t g) { return (g * 2654435761u) >> (32 - bits); });
  return std::max(bound, (triples + 4) / 5);
}

}  // namespace tarvex::detail
