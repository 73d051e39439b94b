#include "crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tavilund {
namespace {

TEST(UuidV4, SetsVersionAndVariantBitsAndKeepsTheRest) {
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_v4_from(zeros), "00000000-0000-4000-8000-000000000000");
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xff);
  EXPECT_EQ(uuid_v4_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_v4_from(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(UuidV4, FreshUuidsAreLowerCaseHyphenatedAndDistinct) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tavilund
