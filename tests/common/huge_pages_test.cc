/*
 * Checks the memory helpers for large blocks and the array and allocator built for them:
 * alignment, zeroing, ownership and release. Most tests walk the same list of sizes, because
 * behaviour changes at kLargeBlock, from which blocks must start on a huge page boundary. Blocks
 * are written to their last byte, and those meant to be zero are requested right after a dirtied
 * block of equal size was released, since fresh memory from the system would be zero anyway.
 */
#include "common/huge_pages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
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
    // A request for zero bytes must still return a pointer, unlike an empty HugeArray, whose data
    // is null.
    void* p = AllocateHuge(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address(p) % kCacheLine, 0u);
    // The limit itself already counts as large, hence the inclusive comparison here and in the
    // tests below.
    if (bytes >= kLargeBlock) {
      EXPECT_EQ(address(p) % kHugePage, 0u);
    }
    // Every byte asked for is there: the sanitizer build catches a short block.
    std::memset(p, 0xab, bytes);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<unsigned char*>(p)[bytes - 1], 0xab);
    }
    // Blocks from AllocateHuge and AllocateLarge go back through plain free, while those from
    // AllocateZeroed need FreeZeroed.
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
    // FreeZeroed is told the size, which must be the one the block was allocated with.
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

TEST(HugeArrayTest, UninitialisedArraysHoldEveryValueAskedFor) {
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    // The division drops any remainder: 4096 bytes make 512 values, and 1 byte makes none, which
    // is the empty case below.
    const size_t n = bytes / sizeof(uint64_t);
    HugeArray<uint64_t> values(n);
    ASSERT_EQ(values.size(), n);
    EXPECT_EQ(values.empty(), n == 0);
    EXPECT_EQ(values.Bytes(), n * sizeof(uint64_t));
    if (n == 0) {
      EXPECT_EQ(values.data(), nullptr);
      continue;
    }
    EXPECT_EQ(address(values.data()) % kCacheLine, 0u);
    // Tests the rounded size rather than the size from the list, because that is what the array
    // really asked for.
    if (values.Bytes() >= kLargeBlock) {
      EXPECT_EQ(address(values.data()) % kHugePage, 0u);
    }
    for (size_t i = 0; i < n; ++i) values[i] = i * 3;
    EXPECT_EQ(values.end() - values.begin(), static_cast<ptrdiff_t>(n));
    const std::span<const uint64_t> seen = values;
    EXPECT_EQ(seen.size(), n);
    EXPECT_EQ(seen.back(), (n - 1) * 3);
  }
}

TEST(HugeArrayTest, ZeroedArraysAreZeroWhereFreedMemoryWasDirty) {
  for (size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    const size_t n = bytes / sizeof(uint32_t);
    {
      // The inner block ends the life of the dirty array, so its memory is released before the
      // next one of the same size is requested.
      HugeArray<uint32_t> dirty = HugeArray<uint32_t>::Zeroed(n);
      std::fill(dirty.begin(), dirty.end(), 0xffffffffu);
    }
    HugeArray<uint32_t> values = HugeArray<uint32_t>::Zeroed(n);
    ASSERT_EQ(values.size(), n);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](uint32_t v) { return v == 0; }));
    if (values.Bytes() >= kLargeBlock) {
      EXPECT_EQ(address(values.data()) % kHugePage, 0u);
    }
  }
}

TEST(HugeArrayTest, MovesHandOverTheMemoryAndFreeItOnce) {
  // Both kinds, small and large: a mismatched or double release is what the
  // sanitizer build would catch here.
  for (bool zeroed : {false, true}) {
    // The elements are single bytes, so the second count is exactly a block at the large limit.
    for (size_t n : {size_t{5}, kLargeBlock}) {
      SCOPED_TRACE(std::to_string(n) + (zeroed ? " zeroed" : ""));
      HugeArray<char> a = zeroed ? HugeArray<char>::Zeroed(n) : HugeArray<char>(n);
      a[n - 1] = 'x';
      // Comparing this address after each move shows that the block was handed over and not
      // copied.
      const char* held = a.data();
      HugeArray<char> b = std::move(a);
      EXPECT_EQ(b.data(), held);
      EXPECT_EQ(b.size(), n);
      EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is the contract
      EXPECT_EQ(a.data(), nullptr);
      // Assigning over a full array gives its memory back first.
      HugeArray<char> c = HugeArray<char>::Zeroed(3);
      c = std::move(b);
      EXPECT_EQ(c.data(), held);
      EXPECT_EQ(c[n - 1], 'x');
      c = HugeArray<char>();
      EXPECT_TRUE(c.empty());
    }
  }
}

TEST(HugeAllocatorTest, ContainerGrowsAcrossTheLimit) {
  std::vector<uint64_t, HugeAllocator<uint64_t>> values;
  // Enough values to fill two huge pages, so the vector starts below the large limit and its final
  // block lies above it.
  const size_t n = 2 * kHugePage / sizeof(uint64_t);
  for (size_t i = 0; i < n; ++i) values.push_back(i * 7);
  EXPECT_EQ(address(values.data()) % kHugePage, 0u);
  // Samples the values to see that they survived each regrowth; a step of 4099 also varies the
  // position within a page.
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(values[i], i * 7);
}

}  // namespace
}  // namespace kdv
