/*
 * Checks how key material is held in memory: a key takes exactly 32 bytes, moving or destroying it
 * leaves zeros, and a clone has storage of its own. The byte container for secret text is held to
 * similar rules on move and wipe.
 */
#include "crypto/master_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "crypto/secure_bytes.hpp"

namespace tavilund {
namespace {

// Also true for an empty span, so a caller must know that there are bytes to look at.
bool all_zero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// No byte is zero, so a wiped key cannot be mistaken for this one.
std::array<std::uint8_t, 32> pattern() {
  std::array<std::uint8_t, 32> b{};
  b.fill(0xa5);
  return b;
}

TEST(MasterKey, IsMadeOnlyFromExactlyThirtyTwoBytes) {
  EXPECT_FALSE(MasterKey::from_bytes(Bytes(31, 1)).has_value());
  EXPECT_FALSE(MasterKey::from_bytes(Bytes(33, 1)).has_value());
  const auto key = MasterKey::from_bytes(Bytes(32, 7));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), Bytes(32, 7));
}

TEST(MasterKey, MovingLeavesZerosBehind) {
  MasterKey a(pattern());
  MasterKey b(std::move(a));
  EXPECT_TRUE(all_zero(a.bytes()));  // NOLINT(bugprone-use-after-move): the point
  EXPECT_EQ(b.bytes()[0], 0xa5);
  // `c` already holds a key, so this covers assignment over a live key as well as construction.
  MasterKey c = MasterKey::generate();
  c = std::move(b);
  EXPECT_TRUE(all_zero(b.bytes()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.bytes()[31], 0xa5);
}

TEST(MasterKey, CloneIsAnIndependentEqualCopy) {
  const MasterKey a = MasterKey::generate();
  const MasterKey b = a.clone();
  EXPECT_TRUE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
  EXPECT_NE(a.bytes().data(), b.bytes().data());
}

TEST(MasterKey, GeneratedKeysDiffer) {
  const MasterKey a = MasterKey::generate();
  const MasterKey b = MasterKey::generate();
  EXPECT_FALSE(std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()));
  EXPECT_FALSE(all_zero(a.bytes()));
}

TEST(MasterKey, StorageIsZeroedOnDestruction) {
  alignas(MasterKey) std::uint8_t storage[sizeof(MasterKey)];
  // Built in storage of our own, so the bytes can be read once it is gone.
  MasterKey* key = std::construct_at(reinterpret_cast<MasterKey*>(storage), pattern());
  // Shows the key was there before destruction; otherwise the zeros found afterwards would prove
  // nothing.
  ASSERT_EQ(key->bytes()[0], 0xa5);
  std::destroy_at(key);
  EXPECT_TRUE(all_zero(std::span<const std::uint8_t>(storage, sizeof storage)));
}

TEST(SecretBytes, CopiesTextAndHandsItOverOnMove) {
  SecretBytes a = SecretBytes::copy_of("pass phrase");
  EXPECT_EQ(a.view(), "pass phrase");
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.view(), "pass phrase");
  b.wipe();
  EXPECT_TRUE(all_zero(b.span()));
  // Wiping keeps the length, so the check above looked at 11 real bytes and not at an empty span.
  EXPECT_EQ(b.size(), 11u);
  EXPECT_EQ(SecretBytes::copy_of("").view(), "");
}

}  // namespace
}  // namespace tavilund
