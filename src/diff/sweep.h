// Internal to the differencing engine: the kernels that sweep one distance
// of the middle-snake search, and the choice of one for a diff.
//
// A kernel is a table of three steps for each width of frontier cell: the
// forward step, the backward step and the meeting test. Each kernel lives
// in a file of its own (sweep_portable.cpp, sweep_avx2.cpp), and a diff
// picks one once, before its first search, so no hot loop asks which code
// to run. Every kernel must give the very same cells as the portable one:
// the choice may change the speed of a diff, never a byte of its output.
#ifndef TARVEX_DIFF_SWEEP_H_
#define TARVEX_DIFF_SWEEP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex {

class SnakeMemory;

namespace detail {
struct LcsSteps;
}

// Everything a sweep needs to know about the range being searched.
// Diagonal k = x - y. At distance d the forward search holds the diagonals
// fmid - d, fmid - d + 2, ..., fmid + d; the one of rank i is fmid - d + 2i.
// Likewise backward around bmid. Ranks make each distance's values one
// dense array, computed from the previous distance's array alone:
//   forward  rank i from ranks i - 1 (a step right) and i (a step down)
//   backward rank i from ranks i (a step left) and i - 1 (a step up)
struct SearchRange {
  const unsigned char* A;
  const unsigned char* B;
  std::int64_t aLo, aHi, bLo, bHi;
  std::int64_t fmid, bmid, delta;
  bool odd;
  std::int64_t dLast;
  SnakeMemory* memory;  // where long snakes are remembered, if anywhere
};

// One kernel's code for one cell type (std::int32_t or std::int64_t).
template <typename Cell>
struct SweepSteps {
  // Ranks [lo, hi) of distance d into `cur`, from the previous distance's
  // cells `prev`: each rank's start point, then its snake followed to the
  // end. Ranks of one call never depend on each other, so a distance may be
  // cut into slices swept on different threads.
  void (*forward)(const SearchRange& range, std::int64_t d, const Cell* prev,
                  Cell* cur, std::int64_t lo, std::int64_t hi);
  void (*backward)(const SearchRange& range, std::int64_t d, const Cell* prev,
                   Cell* cur, std::int64_t lo, std::int64_t hi);
  // The meeting test: the lowest i in [lo, hi) with low[i + lowShift] <=
  // high[i + highShift], or -1. Both tests of the search have this shape:
  // a backward x at or below a forward x on the same diagonal, whose ranks
  // differ by a fixed shift.
  std::int64_t (*firstMeeting)(const Cell* low, std::int64_t lowShift,
                               const Cell* high, std::int64_t highShift,
                               std::int64_t lo, std::int64_t hi);
};

// Every kernel there is, whether or not this build or this CPU has it.
enum class KernelId : std::uint8_t { Portable, Avx2 };
inline constexpr KernelId kAllKernels[] = {KernelId::Portable, KernelId::Avx2};

// 32-bit cells hold every value of a search on inputs below about 1 GiB
// each; beyond that, diagonals off the range's rectangle may need 64.
enum class CellWidth : std::uint8_t { Bits32, Bits64 };
inline constexpr CellWidth kAllCellWidths[] = {CellWidth::Bits32,
                                               CellWidth::Bits64};

struct SweepKernel {
  KernelId id;
  std::string_view name;
  // Null where the kernel has no code of its own for that width: a search
  // that needs it runs the portable kernel's steps.
  const SweepSteps<std::int32_t>* cells32;
  const SweepSteps<std::int64_t>* cells64;
  // Its own code for the columns of the bit-parallel LCS (lcs_kernel.h);
  // null: the plain loops of the edit distance and the columns.
  const detail::LcsSteps* lcs;
};

// Defined in the kernels' own files. The AVX2 one is built on x86-64 only,
// and nothing may call into it on a CPU without AVX2.
extern const SweepKernel kPortableKernel;
extern const SweepKernel kAvx2Kernel;

std::string_view kernelName(KernelId id);

struct SweepChoice;
struct SweepRequest;

// The kernel and the cell width that the searches of one diff use.
class Sweep {
 public:
  // The best kernel this CPU runs and, search by search, 32-bit cells
  // wherever its values fit: right for inputs of any size.
  Sweep();

  const SweepKernel& kernel() const { return *kernel_; }
  // Unset: search by search, as the range allows.
  std::optional<CellWidth> cells() const { return cells_; }
  // Whether ranges with many differences for their size may find their
  // middle snakes from LCS columns instead (lcs_snake.h). Either way the
  // points are the same; off, every range is swept with the kernel.
  bool lcsColumns() const { return lcsColumns_; }

  // The steps for cells of type Cell: the kernel's own, else the portable
  // kernel's.
  template <typename Cell>
  const SweepSteps<Cell>& steps() const;

 private:
  friend SweepChoice chooseSweep(const SweepRequest& request,
                                 std::size_t sourceSize,
                                 std::size_t targetSize);
  Sweep(const SweepKernel& kernel, std::optional<CellWidth> cells,
        bool lcsColumns)
      : kernel_(&kernel), cells_(cells), lcsColumns_(lcsColumns) {}

  const SweepKernel* kernel_;
  std::optional<CellWidth> cells_;
  bool lcsColumns_ = true;
};

// What a test, a benchmark or a fuzzer asks for; unset fields are chosen
// as for any diff. The tool itself never forces anything.
struct SweepRequest {
  std::optional<KernelId> kernel;  // unset: the best this CPU runs
  std::optional<CellWidth> cells;  // unset: 32-bit where the inputs allow
  std::optional<bool> lcsColumns = std::nullopt;  // unset: on
};

struct SweepChoice {
  std::optional<Sweep> sweep;
  std::string_view refused;  // why not, when there is no sweep
};

// The sweep for a diff of inputs of these sizes (or any shorter ones).
// Refuses a kernel this build or this CPU lacks, a width for which a
// kernel has no code of its own, and 32-bit cells that the values of some
// search on inputs of these sizes could overflow: a forced choice is run
// as asked or not at all.
SweepChoice chooseSweep(const SweepRequest& request, std::size_t sourceSize,
                        std::size_t targetSize);

template <>
inline const SweepSteps<std::int32_t>& Sweep::steps<std::int32_t>() const {
  return kernel_->cells32 != nullptr ? *kernel_->cells32
                                     : *kPortableKernel.cells32;
}

template <>
inline const SweepSteps<std::int64_t>& Sweep::steps<std::int64_t>() const {
  return kernel_->cells64 != nullptr ? *kernel_->cells64
                                     : *kPortableKernel.cells64;
}

}  // namespace tarvex

#endif  // TARVEX_DIFF_SWEEP_H_
