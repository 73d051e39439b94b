/*
 * Checks that a passphrase and a 16-byte salt give the expected Argon2id key, that changing either
 * one changes the key, and that other salt lengths are refused. The fixed digest guards the cost
 * parameters too, as changing one would derive different keys from the same passphrase.
 */
#include "crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "crypto/sha256.hpp"

namespace tavilund {
namespace {

const Bytes kSalt = to_bytes("saltsaltsaltsalt");

// A failure comes back as text, which can never equal a 64-digit hex key, so the comparison prints
// the reason.
std::string derived_hex(std::string_view passphrase, ByteView salt) {
  const auto key = derive_master_key(passphrase, salt);
  if (!key.ok()) return "error: " + key.error().message;
  return to_hex(key->bytes());
}

TEST(DeriveMasterKey, MatchesArgon2idWithTheWorkspaceParameters) {
  // Argon2id v0x13, m = 65536 KiB, t = 3, p = 1, 32-byte tag.
  EXPECT_EQ(derived_hex("correct horse", kSalt),
            "332541e4192860aa42935c10c48d64793839c579a782b7c5baeff2d7c197d1f4");
}

TEST(DeriveMasterKey, UsesThePassphraseExactlyAsGiven) {
  // The trailing space counts: trimming the passphrase would make these two keys equal.
  EXPECT_NE(derived_hex("correct horse ", kSalt), derived_hex("correct horse", kSalt));
}

TEST(DeriveMasterKey, AcceptsTheEmptyPassphrase) {
  const std::string hex = derived_hex("", kSalt);
  EXPECT_EQ(hex.size(), 64u) << hex;
}

TEST(DeriveMasterKey, AnotherSaltGivesAnotherKey) {
  EXPECT_NE(derived_hex("correct horse", to_bytes("SALTSALTSALTSALT")),
            derived_hex("correct horse", kSalt));
}

TEST(DeriveMasterKey, RefusesASaltOfAnyOtherLength) {
  for (std::size_t n : {0u, 15u, 17u}) {
    const auto key = derive_master_key("correct horse", Bytes(n));
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().kind, CryptoError::Kind::KeyDerivation);
    EXPECT_EQ(display(key.error()), "Key derivation failed: salt must be 16 bytes");
  }
}

}  // namespace
}  // namespace tavilund
