/*
 * Exercises the allocator through std::vector and directly, on both sides of the size where it
 * leaves ordinary memory, checking contents, alignment, moved storage and the refusal of
 * impossible sizes.
 */
#include "large_pages/large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char, large_pages::Allocator<unsigned char>>;

TEST(LargePagesAllocator, VectorKeepsItsElementsWhileGrowingPastTheLargeSize) {
  // Growth moves the elements from ordinary memory into large allocations and
  // from one large allocation into the next.
  std::vector<std::uint32_t, large_pages::Allocator<std::uint32_t>> values;
  // 3 * 524288 + 7 = 1572871 elements, so growth passes the 524288-element threshold and goes on
  // well beyond it.
  const std::size_t count = 3 * large_pages::LARGE_ALLOCATION_BYTES / sizeof(std::uint32_t) + 7;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The product wraps modulo 2^32; the multiplier is odd, so different indices give different
    // values and a misplaced element shows.
    values.push_back(i * 2654435761U);
  }
  ASSERT_EQ(values.size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(values[i], i * 2654435761U) << "element " << i;
  }
  values.clear();
  values.shrink_to_fit();
  EXPECT_EQ(values.capacity(), 0U);
}

TEST(LargePagesAllocator, SizesAroundTheLargeSizeAreFullyUsable) {
  // The first two sizes use the ordinary allocator, the rest large allocations; the last is not a
  // whole number of pages.
  for (const std::size_t size :
       {std::size_t{1}, large_pages::LARGE_ALLOCATION_BYTES - 1,
        large_pages::LARGE_ALLOCATION_BYTES, large_pages::LARGE_ALLOCATION_BYTES + 1,
        5 * large_pages::LARGE_ALLOCATION_BYTES + 4095}) {
    Bytes bytes(size, 0xA5);
    bytes.back() = 0x5A;
    EXPECT_EQ(bytes.front(), size == 1 ? 0x5A : 0xA5) << "size " << size;
    EXPECT_EQ(bytes.back(), 0x5A) << "size " << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::max_align_t), 0U)
        << "size " << size;
  }
}

TEST(LargePagesAllocator, InstancesAreInterchangeable) {
  Bytes a(large_pages::LARGE_ALLOCATION_BYTES, 1);
  Bytes b = std::move(a);
  large_pages::Allocator<int> other;
  EXPECT_TRUE(b.get_allocator() == other);
  EXPECT_EQ(std::accumulate(b.begin(), b.end(), std::size_t{0}),
            large_pages::LARGE_ALLOCATION_BYTES);
}

TEST(LargePagesAllocator, ImpossibleSizeThrows) {
  large_pages::Allocator<std::uint64_t> allocator;
  // Times 8 bytes this count would overflow std::size_t; allocate refuses it before multiplying,
  // with std::bad_array_new_length, which derives from std::bad_alloc.
  EXPECT_THROW(static_cast<void>(allocator.allocate(SIZE_MAX / 4)), std::bad_alloc);
}

}  // namespace
