// Internal to the differencing engine: how far two byte runs agree.
#ifndef TARVEX_DIFF_MATCH_H_
#define TARVEX_DIFF_MATCH_H_

#include <cstdint>
#include <cstring>

namespace tarvex::detail {

// Number of leading bytes at which a and b agree, at most `limit`. Compares
// eight bytes per step and finds the first differing byte of a word from
// its lowest set bit (bytes load little-endian on every target we build).
inline std::int64_t matchForward(const char* a, const char* b,
                                 std::int64_t limit) {
  std::int64_t n = 0;
  while (limit - n >= 8) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a + n, 8);
    std::memcpy(&wb, b + n, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_ctzll(diff) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Number of trailing bytes before aEnd and bEnd at which the two agree, at
// most `limit`.
inline std::int64_t matchBackward(const char* aEnd, const char* bEnd,
                                  std::int64_t limit) {
  std::int64_t n = 0;
  while (limit - n >= 8) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, aEnd - n - 8, 8);
    std::memcpy(&wb, bEnd - n - 8, 8);
    if (std::uint64_t diff = wa ^ wb) return n + __builtin_clzll(diff) / 8;
    n += 8;
  }
  while (n < limit && aEnd[-n - 1] == bEnd[-n - 1]) ++n;
  return n;
}

}  // namespace tarvex::detail

#endif  // TARVEX_DIFF_MATCH_H_
