#include "crypto/random.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

TEST(Random, FillsTheWholeBufferWithFreshBytes) {
  const Bytes a = random_bytes(64);
  const Bytes b = random_bytes(64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  // The last bytes are drawn too, not left at zero.
  EXPECT_NE(Bytes(a.end() - 16, a.end()), Bytes(16, 0));
  EXPECT_TRUE(random_bytes(0).empty());
}

}  // namespace
}  // namespace tavilund
