#include "common/huge_pages.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kdv {
namespace {

// Sizes on both sides of the large-block limit and of whole huge pages.
const size_t kSizes[] = {0,
                         1,
                         kCacheLine - 1,
                         kCacheLine + 1,
                         4096,
                         kLargeBlock - 1,
                         kLargeBlock,
                         kLargeBlock + 1,
                         kHugePage - 1,
                         kHugePage,
                         kHugePage + 1,
                         3 * kHugePage + 17};

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(AllocateHugeTest, AlignedAndWritableAroundTheLargeBlockLimit) {
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    void* p = AllocateHuge(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address(p) % kCacheLine, 0u);
    if (bytes >= kLargeBlock) {
      EXPECT_EQ(address(p) % kHugePage, 0u);
    }
    // Every byte asked for is there: the sanitizer build catches a short block.
    std::memset(p, 0xab, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(p)[bytes - 1], 0xab);
    }
    std::free(p);
  }
}

TEST(AllocateLargeTest, WholeHugePagesAligned) {
  for (size_t bytes : {kLargeBlock, kHugePage, kHugePage + 1}) {
    SCOPED_TRACE(bytes);
    void* p = AllocateLarge(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address(p) % kHugePage, 0u);
    std::memset(p, 1, bytes);
    std::free(p);
  }
}

TEST(AllocateZeroedTest, ZeroedEvenWhereFreedMemoryWasDirty) {
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    // Dirty a block of the same size first, so that a reuse without clearing shows.
    void* dirty = AllocateZeroed(bytes);
    std::memset(dirty, 0xff, bytes);
    FreeZeroed(dirty, bytes);

    auto* p = static_cast<unsigned char*>(AllocateZeroed(bytes));
    ASSERT_NE(p, nullptr);
    if (bytes >= kLargeBlock) {
      EXPECT_EQ(address(p) % kHugePage, 0u);
    }
    if (bytes > 0) {
      const std::vector<unsigned char> zeros(bytes, 0);
      EXPECT_EQ(std::memcmp(p, zeros.data(), bytes), 0);
    }
    std::memset(p, 0x5a, bytes);
    FreeZeroed(p, bytes);
  }
}

TEST(HugeAllocatorTest, ContainerGrowsAcrossTheLimit) {
  std::vector<uint64_t, HugeAllocator<uint64_t>> values;
  const size_t n = 2 * kHugePage / sizeof(uint64_t);
  for (size_t i = 0; i < n; ++i) values.push_back(i * 7);
  EXPECT_EQ(address(values.data()) % kHugePage, 0u);
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(values[i], i * 7);
}

}  // namespace
}  // namespace kdv
