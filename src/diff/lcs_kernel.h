// Internal to the differencing engine: a sweep kernel's own code for the
// columns of the bit-parallel LCS (lcs_columns.h), which the edit distance
// and the columns' middle snake run instead of their plain loops. Plain
// data and function pointers only: the AVX2 kernel's file includes this,
// and no code may come from it into the rest of the engine.
#ifndef TARVEX_DIFF_LCS_KERNEL_H_
#define TARVEX_DIFF_LCS_KERNEL_H_

#include <cstddef>
#include <cstdint>

namespace tarvex::detail {

// The rows of M the columns take: column j (j >= 1) has taken j bytes of
// b, and its row is match + c * stride for c = b[j - 1], or b[size - j]
// when b is read from its end.
struct ColumnBytes {
  const std::uint64_t* match;
  std::size_t stride;
  const char* b;
  std::int64_t size;
  bool backwards;
};

// A word of a column whose walk may reach zero in it: the word's bits
// after column j, and the walk at its first position (within 63 of zero).
// Only words that hold a point on a diagonal i - j in [kLo, kHi] (the
// positions i of word w being 64 w to 64 w + 63) are of use, and only they
// go to the visitor; |kLo| and |kHi| are below 2^62.
struct WordVisitor {
  void (*visit)(void* context, std::uint64_t bits, std::int64_t walk,
                std::size_t w, std::int64_t j);
  void* context;
  std::int64_t kLo;
  std::int64_t kHi;
};

// Columns [j0, j1) over the words [w0, w1) of the column v, every one of
// them 64 bits wide. The carry into word w0 of column j is carryIn[j - j0]
// (none without carryIn), and the carry out of word w1 - 1 goes to
// carryOut[j - j0] (if given). Each must leave v as the plain loop does.
struct LcsSteps {
  void (*distance)(const ColumnBytes& bytes, std::uint64_t* v, std::size_t w0,
                   std::size_t w1, std::int64_t j0, std::int64_t j1,
                   const std::uint8_t* carryIn, std::uint8_t* carryOut);
  // The same, with walk[w] the walk at the first position of word w: it
  // moves by one less twice the carry into the word, and every word whose
  // walk is then within 63 of zero, on the visitor's diagonals, goes to
  // the visitor.
  void (*walks)(const ColumnBytes& bytes, std::uint64_t* v, std::int64_t* walk,
                std::size_t w0, std::size_t w1, std::int64_t j0,
                std::int64_t j1, const std::uint8_t* carryIn,
                std::uint8_t* carryOut, const WordVisitor& visitor);
};

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_LCS_KERNEL_H_
