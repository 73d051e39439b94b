#include "lib/buffer_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavilund {
namespace {

// What a pool keeps between takes, and what it hands out again: the smallest
// kept buffer that fits, never one too small, never more than its bounds.
TEST(BufferPool, KeepsReturnedBuffersWithinItsBoundsAndHandsOutTheSmallestThatFits) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  BufferPool pool(2, 10 * kMiB);
  const std::uint8_t* small_memory = nullptr;
  const std::uint8_t* large_memory = nullptr;
  {
    ByteBuffer too_many = pool.take(2 * kMiB);  // back the last: freed, the pool keeps two
    ByteBuffer small = pool.take(1 * kMiB);
    ByteBuffer large = pool.take(5 * kMiB);
    small_memory = small.span().data();
    large_memory = large.span().data();
    EXPECT_GE(large.capacity(), 5 * kMiB);
  }
  EXPECT_EQ(pool.stats().allocated, 3u);
  EXPECT_EQ(pool.stats().kept, 2u);

  struct Case {
    std::size_t size;
    const std::uint8_t* memory;  // the kept buffer it gets, or null for a new one
  };
  const Case cases[] = {
      {512 * 1024, small_memory},  // the smallest kept buffer that fits
      {3 * kMiB, large_memory},    // too large for the small one
      {7 * kMiB, nullptr},         // too large for both: new
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto before = pool.stats();
    ByteBuffer b = pool.take(c.size);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_GE(b.capacity(), c.size);
    if (c.memory != nullptr) {
      EXPECT_EQ(b.span().data(), c.memory);
      EXPECT_EQ(pool.stats().reused, before.reused + 1);
    } else {
      EXPECT_EQ(pool.stats().allocated, before.allocated + 1);
    }
  }

  // A buffer larger than the pool's byte bound is never kept.
  { ByteBuffer huge = pool.take(12 * kMiB); }
  EXPECT_LE(pool.stats().kept_bytes, 10 * kMiB);
  const auto before = pool.stats();
  { ByteBuffer again = pool.take(12 * kMiB); }
  EXPECT_EQ(pool.stats().allocated, before.allocated + 1);
}

}  // namespace
}  // namespace tavilund
