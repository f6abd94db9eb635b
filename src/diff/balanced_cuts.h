// Internal to the differencing engine: where to cut a range of diagonals
// into slices that cost about the same to sweep.
#ifndef TARVEX_DIFF_BALANCED_CUTS_H_
#define TARVEX_DIFF_BALANCED_CUTS_H_

#include <cstdint>
#include <vector>

namespace tarvex::detail {

// Cuts [lo, hi) into `slices` pieces: slices + 1 increasing cuts, the first
// lo and the last hi. `before` (n + 1 cuts of an earlier range) and `cost`
// (n values: what each of its pieces cost to sweep) say what a diagonal
// costs, piece by piece, the first and last piece's cost reaching on past
// the ends; the new pieces get about equal shares of that cost, none
// narrower than `least`. Without an earlier cut or a cost, or where the
// range is too narrow for that, the pieces are as equal in width as can be.
// Any cut covers the range exactly, so the choice can change the speed of
// a sweep, never its cells.
std::vector<std::int64_t> balancedCuts(std::int64_t lo, std::int64_t hi,
                                       unsigned slices, std::int64_t least,
                                       const std::vector<std::int64_t>& before,
                                       const std::vector<double>& cost);

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_BALANCED_CUTS_H_
