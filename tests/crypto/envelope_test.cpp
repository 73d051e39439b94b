/*
 * Checks envelopes, in which the payload is sealed under a data key and that data key under the
 * master key, through both the copying and the in-place functions. A fixed vector from another
 * implementation ties down the byte layout, so sealing and opening that agree only with each other
 * would not pass. The in-place tests then cross the two families: each opens what the other
 * sealed, and their refusals are compared text for text.
 */
#include "crypto/envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/sealed.hpp"

namespace tavilund {
namespace {

// Two digits make one byte, so "1011" gives 0x10, 0x11. A lone last digit is dropped, since the
// loop needs i + 1 to be in range.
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

// A success gets a text of its own, so comparing it with an expected error fails readably and
// error() is not read on an opened result.
std::string decryption_text(const Result<Bytes, CryptoError>& r) {
  if (r.ok()) return "(opened)";
  EXPECT_EQ(r.error().kind, CryptoError::Kind::Decryption);
  return r.error().message;
}

// Made with an independent XChaCha20-Poly1305: master key 00..1f, key nonce
// 10..27, data key a0..bf, payload nonce 60..77, no associated data.
constexpr std::string_view kEnvelopeVector =
    "101112131415161718191a1b1c1d1e1f2021222324252627845da155f02d87743e2b8866513d8da3bf3a455c"
    "4dd896645efd43cda6981e2ad95c0d477b290661efceb5d01852b8f1606162636465666768696a6b6c6d6e6f"
    "7071727374757677373a3525d424f0cbffe30eed1d872c7212ed29e902e102d28939c13c5be2197712bdcf1b"
    "0a0560";

TEST(DecryptEnvelope, OpensAnEnvelopeSealedByAnotherImplementation) {
  const auto opened = decrypt_envelope(from_hex(kEnvelopeVector), counting_key());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(to_string(*opened), "tavilund sealed payload");
}

TEST(DecryptEnvelope, ChecksTheLengthBeforeAnythingElse) {
  const MasterKey key = MasterKey::generate();
  for (std::size_t n : {0u, 40u, 111u}) {
    EXPECT_EQ(decryption_text(decrypt_envelope(Bytes(n), key)),
              "Encrypted data too short: expected at least 112 bytes, got " + std::to_string(n));
  }
  // 112 is the least length that passes: 24 nonce + 32 data key + 16 tag, then 24 nonce + 16 tag
  // around an empty payload. From here on authentication has to refuse.
  EXPECT_EQ(decryption_text(decrypt_envelope(Bytes(112), key)), "aead::Error");
}

TEST(DecryptEnvelope, RefusesASimpleSealedObjectOfEnvelopeLength) {
  const MasterKey key = MasterKey::generate();
  // 72 + 40 bytes of overhead gives the envelope minimum exactly, so the length check cannot tell
  // the two forms apart.
  const auto sealed = encrypt(Bytes(72), key);  // 112 bytes in all
  ASSERT_TRUE(sealed.ok());
  ASSERT_EQ(sealed->size(), 112u);
  EXPECT_EQ(decryption_text(decrypt_envelope(*sealed, key)), "aead::Error");
}

TEST(EncryptEnvelope, DrawsAFreshDataKeyEachTime) {
  // The sealed data keys differ even where the master key and payload agree.
  const MasterKey key = MasterKey::generate();
  const auto a = encrypt_envelope(Bytes{}, key);
  const auto b = encrypt_envelope(Bytes{}, key);
  ASSERT_TRUE(a.ok() && b.ok());
  const auto data_key_of = [&](const Bytes& env) {
    // The sealed key opens as a simple sealed object: key nonce, then 48 bytes.
    return decrypt(ByteView(env).first(72), key);
  };
  const auto ka = data_key_of(*a);
  const auto kb = data_key_of(*b);
  ASSERT_TRUE(ka.ok() && kb.ok());
  EXPECT_EQ(ka->size(), 32u);
  // The opened keys are compared, not the envelopes: fresh nonces alone would make the envelopes
  // differ even if a data key were reused.
  EXPECT_NE(*ka, *kb);
}

// A payload's buffer laid out for sealing in place: the payload at byte 96.
Bytes in_place_buffer(const Bytes& payload) {
  // The filler is non-zero, so the nonces, sealed key and tags must really be written around the
  // payload for a later opening to succeed.
  Bytes buffer(payload.size() + kEnvelopeOverhead, 0xee);
  std::copy(payload.begin(), payload.end(), buffer.begin() + kEnvelopePayloadAt);
  return buffer;
}

TEST(EnvelopeInPlace, OpensTheVectorWhereItLies) {
  Bytes envelope = from_hex(kEnvelopeVector);
  const auto opened = open_envelope_in_place(envelope, counting_key());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // The returned span points into the caller's buffer, which must therefore outlive it.
  EXPECT_EQ(opened->data(), envelope.data() + kEnvelopePayloadAt);
  EXPECT_EQ(to_string(*opened), "tavilund sealed payload");
}

TEST(EnvelopeInPlace, SealsTheFormTheCopyingFunctionsRead) {
  const MasterKey key = MasterKey::generate();
  // Empty, one byte, one whole 16-byte block, and a long payload that ends partway through a
  // block.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{70'003}}) {
    Bytes payload(n);
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);

    Bytes sealed = in_place_buffer(payload);
    ASSERT_TRUE(seal_envelope_in_place(sealed, key).ok()) << n;
    // A short payload may encrypt to itself by chance (one byte: 1 in 256);
    // from 16 bytes on that chance is nil.
    if (n >= 16) {
      const Bytes where_it_lay(sealed.begin() + kEnvelopePayloadAt, sealed.end() - 16);
      EXPECT_NE(where_it_lay, payload) << "encrypted where it lay, " << n << " bytes";
    }
    const auto opened = decrypt_envelope(sealed, key);
    ASSERT_TRUE(opened.ok()) << n;
    EXPECT_EQ(*opened, payload) << n;

    // The opposite crossing. `copied` is not const because opening writes the plaintext over it.
    auto copied = encrypt_envelope(payload, key);
    ASSERT_TRUE(copied.ok());
    const auto back = open_envelope_in_place(*copied, key);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(Bytes(back->begin(), back->end()), payload) << n;
  }
}

TEST(EnvelopeInPlace, RefusesAsTheCopyingFunctionsDo) {
  const MasterKey key = MasterKey::generate();
  // 0 and 111 stop at the length check and 112 at authentication, so both kinds of refusal text
  // are compared.
  for (std::size_t n : {0u, 111u, 112u}) {
    Bytes buffer(n);
    const auto in_place = open_envelope_in_place(buffer, key);
    ASSERT_FALSE(in_place.ok());
    EXPECT_EQ(in_place.error().message, decryption_text(decrypt_envelope(Bytes(n), key))) << n;
  }
  Bytes sealed = in_place_buffer(to_bytes("secret"));
  ASSERT_TRUE(seal_envelope_in_place(sealed, key).ok());
  EXPECT_FALSE(open_envelope_in_place(sealed, MasterKey::generate()).ok());

  // One byte short of what even an empty payload needs. Sealing reports this as an encryption
  // error, without the length text that opening gives.
  Bytes short_buffer(111);
  const auto refused = seal_envelope_in_place(short_buffer, key);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CryptoError::Kind::Encryption);
  EXPECT_EQ(refused.error().message, "aead::Error");
}

}  // namespace
}  // namespace tavilund
