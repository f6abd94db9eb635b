#include "diff/edit_distance.h"

#include <vector>

namespace tarvex::detail {

namespace {

// One byte of `b` over word w: V' = (V + (V & M)) | (V & ~M), with the
// carry of the addition in and out.
inline std::uint64_t step(std::uint64_t v, std::uint64_t m,
                          std::uint64_t& carry) {
  const std::uint64_t sum = v + (v & m);
  const std::uint64_t total = sum + carry;
  carry = static_cast<std::uint64_t>(sum < v) | (total < sum);
  return total | (v & ~m);
}

}  // namespace

// Bit-parallel LCS (Allison and Dix; Crochemore et al.). Bit i of V stands
// for position i of `a`; a clear bit marks a position that ends one more
// step of the longest common subsequence found so far. For each byte c of
// `b`, with M the positions where `a` holds c:
//   V' = (V + (V & M)) | (V & ~M)
// The addition carries along runs of set bits, which is what moves a match
// to the first free position; it runs across words with an explicit carry.
// At the end the clear bits of V count the LCS.
//
// Word w of byte j + 1 needs only word w of byte j and its own carry from
// word w - 1, so four bytes go over the words together: four carry chains
// the processor runs side by side instead of one at a time.
std::int64_t editDistance(ByteView a, ByteView b) {
  const std::size_t n = a.size();
  const std::size_t words = (n + 63) / 64;
  if (words == 0) return static_cast<std::int64_t>(b.size());
  std::vector<std::uint64_t> match(256 * words, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    match[c * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  auto row = [&](std::size_t j) {
    return &match[static_cast<unsigned char>(b[j]) * words];
  };
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  std::size_t j = 0;
  for (; j + 4 <= b.size(); j += 4) {
    const std::uint64_t* m0 = row(j);
    const std::uint64_t* m1 = row(j + 1);
    const std::uint64_t* m2 = row(j + 2);
    const std::uint64_t* m3 = row(j + 3);
    std::uint64_t c0 = 0;
    std::uint64_t c1 = 0;
    std::uint64_t c2 = 0;
    std::uint64_t c3 = 0;
    for (std::size_t w = 0; w < words; ++w) {
      v[w] = step(step(step(step(v[w], m0[w], c0), m1[w], c1), m2[w], c2),
                  m3[w], c3);
    }
  }
  for (; j < b.size(); ++j) {
    const std::uint64_t* m = row(j);
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) v[w] = step(v[w], m[w], carry);
  }
  std::int64_t lcs = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t clear = ~v[w];
    if (w == words - 1 && n % 64 != 0) {
      clear &= (std::uint64_t{1} << (n % 64)) - 1;
    }
    lcs += __builtin_popcountll(clear);
  }
  return static_cast<std::int64_t>(n) + static_cast<std::int64_t>(b.size()) -
         2 * lcs;
}

}  // namespace tarvex::detail
