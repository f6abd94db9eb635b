// The allocator that gives large tables huge pages of their own.
#include "common/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarvex::detail {
namespace {

using Table = std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>>;

// A large table starts on a huge page, or no fault can map it whole; a
// small one comes from the heap. Growing a table across the threshold and
// back frees each block the way it was made (the address sanitizer checks
// the pairing), and the values survive every move.
TEST(HugePageAllocator, LargeTablesStartOnAHugePageAndKeepTheirValues) {
  Table table(1000);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = i * 7;
  for (const std::size_t size : {std::size_t{200000}, std::size_t{300000}}) {
    table.resize(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % kHugePage, 0u)
        << size << " words";
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(table[i], i * 7);
    table[size - 1] = 1;
  }
  table.resize(1000);
  table.shrink_to_fit();
  for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i], i * 7);
}

}  // namespace
}  // namespace tarvex::detail
