/*
 * Checks the simple sealed form, a 24-byte nonce, the ciphertext and a 16-byte tag, first against
 * a vector from another implementation and then for its error texts. A second group runs one set
 * of promises over the simple form, its in-place variant and the envelope: round trip, fixed
 * overhead, fresh output each time, and refusal of changed, resized or wrongly keyed input. The
 * in-place calls are wrapped to share the signature of the copying ones, which lets one table
 * drive them all.
 */
#include "crypto/sealed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/envelope.hpp"
#include "crypto/random.hpp"

namespace tavilund {
namespace {

// Expects an even number of digits; a lone last one is ignored.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

MasterKey counting_key() {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return MasterKey(b);
}

// Checks the error kind on the way, so callers need compare only the message.
std::string decryption_text(const Result<Bytes, CryptoError>& r) {
  if (r.ok()) return "(opened)";
  EXPECT_EQ(r.error().kind, CryptoError::Kind::Decryption);
  return r.error().message;
}

// Made with an independent XChaCha20-Poly1305 (HChaCha20 + ChaCha20-Poly1305):
// key 00..1f, nonce 40..57, no associated data.
constexpr std::string_view kSimpleVector =
    "404142434445464748494a4b4c4d4e4f5051525354555657a0587319bc951772af87e2dfc3f901b2e2dbd4a8"
    "7c38375ec6ef3ec95feb77ad6f922aea12e325";

TEST(Decrypt, OpensAnObjectSealedByAnotherImplementation) {
  const auto opened = decrypt(from_hex(kSimpleVector), counting_key());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(to_string(*opened), "tavilund sealed payload");
}

TEST(Decrypt, ChecksTheLengthBeforeAnythingElse) {
  const MasterKey key = MasterKey::generate();
  for (std::size_t n : {0u, 1u, 39u}) {
    EXPECT_EQ(decryption_text(decrypt(Bytes(n), key)),
              "Encrypted data too short: expected at least 40 bytes, got " + std::to_string(n));
  }
  // 40 bytes is a nonce and a tag around an empty payload, the first length at which the key
  // matters.
  EXPECT_EQ(decryption_text(decrypt(Bytes(40), key)), "aead::Error");
}

TEST(Decrypt, RefusesAnEnvelope) {
  const MasterKey key = MasterKey::generate();
  // 7 + 112 = 119 bytes, well past the minimum of 40. The last 16 are a tag made under the data
  // key, so reading them with the master key fails.
  const auto env = encrypt_envelope(to_bytes("payload"), key);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(decryption_text(decrypt(*env, key)), "aead::Error");
}

TEST(Decrypt, FailureReadsAsDecryptionFailedAeadError) {
  const auto r = decrypt(Bytes(40), MasterKey::generate());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "Decryption failed: aead::Error");
  // Each layer puts its own prefix in front, and the inner text stays whole.
  EXPECT_EQ(display(AppError(r.error())), "Crypto error: Decryption failed: aead::Error");
}

// The simple form sealed and opened in place, through the same calls as the
// others.
Result<Bytes, CryptoError> seal_in_place(ByteView payload, const MasterKey& key) {
  // The payload goes in behind the room for the nonce, with room for the tag after it; both are
  // filled with 0xAA until sealing overwrites them.
  Bytes buffer(kSealedFront + payload.size() + kSealedBack, 0xAA);
  std::copy(payload.begin(), payload.end(), buffer.begin() + kSealedFront);
  TAVI_TRY_VOID(encrypt_in_place(buffer, key));
  return buffer;
}

Result<Bytes, CryptoError> open_in_place(ByteView sealed, const MasterKey& key) {
  // Opening overwrites its input, while the caller's view is read-only, so it works on a copy.
  Bytes buffer(sealed.begin(), sealed.end());
  TAVI_TRY(const std::span<std::uint8_t> plain, decrypt_in_place(buffer, key));
  EXPECT_EQ(plain.data(), buffer.data() + kSealedFront);
  // `plain` points into the local buffer, so its bytes have to be copied out before the buffer
  // goes.
  return Bytes(plain.begin(), plain.end());
}

TEST(SealedInPlace, IsTheSimpleFormBothWays) {
  const auto vector = open_in_place(from_hex(kSimpleVector), counting_key());
  ASSERT_TRUE(vector.ok()) << vector.error().message;
  EXPECT_EQ(to_string(*vector), "tavilund sealed payload");
  const MasterKey key = MasterKey::generate();
  const Bytes payload = random_bytes(100000);
  const auto in_place = seal_in_place(payload, key);
  const auto plain = encrypt(payload, key);
  ASSERT_TRUE(in_place.ok() && plain.ok());
  // Crossed on purpose: each opener reads what the other family sealed, which a round trip within
  // one family would not show.
  EXPECT_EQ(decrypt(*in_place, key).value(), payload);
  EXPECT_EQ(open_in_place(*plain, key).value(), payload);
  EXPECT_EQ(decryption_text(open_in_place(Bytes(39), key)),
            "Encrypted data too short: expected at least 40 bytes, got 39");
}

// What both sealed forms promise, run against each.
struct SealedForm {
  const char* name;
  // Plain function pointers, so a new form needs exactly this signature or a wrapper that has it.
  Result<Bytes, CryptoError> (*seal)(ByteView, const MasterKey&);
  Result<Bytes, CryptoError> (*open)(ByteView, const MasterKey&);
  std::size_t overhead;
};

class BothSealedForms : public ::testing::TestWithParam<SealedForm> {
 protected:
  // The fixture is built anew for every test, so no key is shared between tests.
  MasterKey key_ = MasterKey::generate();
};

TEST_P(BothSealedForms, RoundTripsAndAddsExactlyTheOverhead) {
  const SealedForm& f = GetParam();
  // Covers the empty payload, a single byte, one 16-byte block and a full mebibyte.
  for (std::size_t n : {0u, 1u, 16u, 1000u, 1u << 20}) {
    const Bytes payload = random_bytes(n);
    const auto sealed = f.seal(payload, key_);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->size(), n + f.overhead);
    const auto opened = f.open(*sealed, key_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, payload);
  }
}

TEST_P(BothSealedForms, SealingTwiceGivesDifferentBytes) {
  const SealedForm& f = GetParam();
  const Bytes payload = to_bytes("same content");
  const auto a = f.seal(payload, key_);
  const auto b = f.seal(payload, key_);
  ASSERT_TRUE(a.ok() && b.ok());
  // Key and payload agree, so the difference comes from what is drawn afresh at each sealing.
  EXPECT_NE(*a, *b);
}

TEST_P(BothSealedForms, AnySingleChangedByteMakesOpeningFail) {
  const SealedForm& f = GetParam();
  const auto sealed = f.seal(to_bytes("twelve bytes"), key_);
  ASSERT_TRUE(sealed.ok());
  // Goes through all 52 bytes of a simple object and all 124 of an envelope, so nonces,
  // ciphertexts and tags, and the envelope's sealed key, are each hit.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes damaged = *sealed;
    damaged[i] ^= 0x01;
    EXPECT_EQ(decryption_text(f.open(damaged, key_)), "aead::Error") << "byte " << i;
  }
}

TEST_P(BothSealedForms, ACutOrLengthenedObjectDoesNotOpen) {
  const SealedForm& f = GetParam();
  const auto sealed = f.seal(to_bytes("some content to cut"), key_);
  ASSERT_TRUE(sealed.ok());
  // The 19-byte text leaves 58 or 130 bytes after the cut, still above the minimums of 40 and 112,
  // so authentication refuses it and not the length check.
  Bytes cut(sealed->begin(), sealed->end() - 1);
  EXPECT_EQ(decryption_text(f.open(cut, key_)), "aead::Error");
  Bytes longer = *sealed;
  longer.push_back(0);
  EXPECT_EQ(decryption_text(f.open(longer, key_)), "aead::Error");
}

TEST_P(BothSealedForms, AnotherKeyDoesNotOpen) {
  const SealedForm& f = GetParam();
  const auto sealed = f.seal(to_bytes("secret"), key_);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(decryption_text(f.open(*sealed, MasterKey::generate())), "aead::Error");
}

// The overheads are written out as numbers, so a change of layout shows up here. The names become
// part of the test names, which allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, BothSealedForms,
    ::testing::Values(SealedForm{"simple", encrypt, decrypt, 40},
                      SealedForm{"simple_in_place", seal_in_place, open_in_place, 40},
                      SealedForm{"envelope", encrypt_envelope, decrypt_envelope, 112}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tavilund
