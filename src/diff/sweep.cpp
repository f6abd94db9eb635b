// Which kernel and which cell width a diff sweeps with. This file is built
// for any CPU: it asks what the CPU has before it names a kernel that needs
// more.
#include "diff/sweep.h"

#include <cstdint>
#include <limits>

namespace tarvex {

namespace {

// The kernel `id`, or null with the reason it cannot run here.
const SweepKernel* kernelHere(KernelId id, std::string_view& refused) {
  switch (id) {
    case KernelId::Portable:
      return &kPortableKernel;
    case KernelId::Avx2:
#ifdef TARVEX_AVX2_KERNEL
      // The init makes the answer right even before static constructors
      // (a benchmark registering its kernels) have run.
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx2")) return &kAvx2Kernel;
      refused = "this CPU has no AVX2";
#else
      refused = "this build has no AVX2 kernel (not x86-64)";
#endif
      return nullptr;
  }
  refused = "no such kernel";
  return nullptr;
}

// Whether 32-bit cells hold every value of every search of a diff of
// inputs of these sizes: findMiddleSnake's own test for one range, for the
// largest range and the largest dLast there can be.
bool cells32Hold(std::size_t sourceSize, std::size_t targetSize) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::uint64_t longer =
      sourceSize > targetSize ? sourceSize : targetSize;
  const std::uint64_t dLast =
      (std::uint64_t{sourceSize} + std::uint64_t{targetSize}) / 2 + 1;
  return longer + dLast + 2 < kMax;
}

}  // namespace

std::string_view kernelName(KernelId id) {
  switch (id) {
    case KernelId::Portable:
      return "portable";
    case KernelId::Avx2:
      return "avx2";
  }
  return "unknown";
}

// The best kernel first, the portable one when nothing better runs here.
Sweep::Sweep() : kernel_(&kPortableKernel) {
  std::string_view unused;
  if (const SweepKernel* avx2 = kernelHere(KernelId::Avx2, unused)) {
    kernel_ = avx2;
  }
}

SweepChoice chooseSweep(const SweepRequest& request, std::size_t sourceSize,
                        std::size_t targetSize) {
  const SweepKernel* kernel = &Sweep().kernel();
  if (request.kernel) {
    std::string_view refused;
    kernel = kernelHere(*request.kernel, refused);
    if (kernel == nullptr) return {std::nullopt, refused};
  }
  const bool fit = cells32Hold(sourceSize, targetSize);
  const bool columns = request.lcsColumns.value_or(true);
  if (!request.cells) {
    // Inputs too long for 32-bit cells everywhere still use them in every
    // search whose range is short enough.
    if (!fit) return {Sweep(*kernel, std::nullopt, columns), {}};
    return {Sweep(*kernel, CellWidth::Bits32, columns), {}};
  }
  const bool own = *request.cells == CellWidth::Bits32
                       ? kernel->cells32 != nullptr
                       : kernel->cells64 != nullptr;
  if (!own) {
    return {std::nullopt,
            *request.cells == CellWidth::Bits32
                ? "this kernel has no code of its own for 32-bit cells"
                : "this kernel has no code of its own for 64-bit cells"};
  }
  if (*request.cells == CellWidth::Bits32 && !fit) {
    return {std::nullopt, "32-bit cells cannot hold searches of this size"};
  }
  return {Sweep(*kernel, request.cells, columns), {}};
}

}  // namespace tarvex
