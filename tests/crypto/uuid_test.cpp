/*
 * Checks version 4 UUIDs in two steps: fixed bytes show exactly which bits are overwritten, then a
 * hundred fresh ones are tested for form and for being distinct.
 */
#include "crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tavilund {
namespace {

// 8-4-4-4-12 lower-case hex digits, version 4, variant 10xx.
bool has_v4_form(const std::string& u) {
  if (u.size() != 36) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = u[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (hyphen_place ? c != '-' : !hex) return false;
  }
  // Index 14 opens the third group and 19 the fourth. Variant bits 10xx leave only 8, 9, a or b
  // there.
  return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
}

TEST(UuidV4, SetsVersionAndVariantBitsAndKeepsTheRest) {
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_v4_from(zeros), "00000000-0000-4000-8000-000000000000");
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xff);
  EXPECT_EQ(uuid_v4_from(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> counting{};
  // i * 17 gives 00, 11, 22 up to ff. Byte 6 goes from 66 to 46, while byte 8 is 88, already has
  // the variant bits and stays.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_v4_from(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(UuidV4, FreshUuidsAreLowerCaseHyphenatedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = uuid_v4();
    EXPECT_TRUE(has_v4_form(u)) << u;
    seen.insert(u);
  }
  // The set drops repeats, so a full count means no two were equal.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tavilund
