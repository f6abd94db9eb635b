// Internal to the differencing engine: the columns of the bit-parallel LCS
// (Allison and Dix; Crochemore et al.), shared by the edit distance and the
// bit-parallel middle snake.
//
// Bit i of a column V stands for position i of `a`; after the first j bytes
// of `b`, a clear bit i says that the LCS of a[0, i + 1) and b[0, j) is one
// longer than that of a[0, i) and b[0, j). So the LCS of a[0, i) and b[0, j)
// is the number of clear bits below bit i. For each byte c of `b`, with M
// the positions where `a` holds c:
//   V' = (V + (V & M)) | (V & ~M)
// The addition carries along runs of set bits, which is what moves a match
// to the first free position; it runs across words with an explicit carry.
// Bits above the last position start set and stay set (their M is clear).
#ifndef TARVEX_DIFF_LCS_COLUMNS_H_
#define TARVEX_DIFF_LCS_COLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarvex/edit_script.h"

namespace tarvex::detail {

// One byte of `b` over one word: V' from V and that byte's M, with the
// carry of the addition in and out.
inline std::uint64_t lcsStep(std::uint64_t v, std::uint64_t m,
                             std::uint64_t& carry) {
  const std::uint64_t sum = v + (v & m);
  const std::uint64_t total = sum + carry;
  carry = static_cast<std::uint64_t>(sum < v) | (total < sum);
  return total | (v & ~m);
}

// M for every byte value: `words` words per value, value c's at c * words.
inline std::vector<std::uint64_t> lcsMatchTable(ByteView a, std::size_t words) {
  std::vector<std::uint64_t> match(256 * words, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    match[c * words + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return match;
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_LCS_COLUMNS_H_
