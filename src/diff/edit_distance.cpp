#include "diff/edit_distance.h"

#include <vector>

namespace tarvex::detail {

// Bit-parallel LCS (Allison and Dix; Crochemore et al.). Bit i of V stands
// for position i of `a`; a clear bit marks a position that ends one more
// step of the longest common subsequence found so far. For each byte c of
// `b`, with M the positions where `a` holds c:
//   V' = (V + (V & M)) | (V & ~M)
// The addition carries along runs of set bits, which is what moves a match
// to the first free position; it runs across words with an explicit carry.
// At the end the clear bits of V count the LCS.
std::int64_t editDistance(ByteView a, ByteView b) {
  const std::size_t n = a.size();
  const std::size_t words = (n + 63) / 64;
  if (words == 0) return static_cast<std::int64_t>(b.size());
  std::vector<std::uint64_t> match(256 * words, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    match[c * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  for (const char byte : b) {
    const std::uint64_t* m = &match[static_cast<unsigned char>(byte) * words];
    unsigned char carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t vw = v[w];
      const std::uint64_t u = vw & m[w];
      std::uint64_t sum;
      const bool over1 = __builtin_add_overflow(vw, u, &sum);
      const bool over2 =
          __builtin_add_overflow(sum, std::uint64_t{carry}, &sum);
      carry = static_cast<unsigned char>(over1 || over2);
      v[w] = sum | (vw & ~m[w]);
    }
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
