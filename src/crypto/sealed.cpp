/*
 * Seals and opens payloads laid out as nonce, ciphertext and tag, with one pair of functions
 * returning a new buffer and another working inside the caller's. Sealing first draws the nonce
 * into the front of the output, and the cipher call then reads it from there. Opening checks the
 * length before it slices, then hands the nonce and the remainder to the cipher.
 */
#include "crypto/sealed.hpp"

#include <fmt/format.h>

#include "crypto/detail/aead.hpp"
#include "crypto/random.hpp"

namespace tavilund {

namespace {

using detail::kNonceSize;
using detail::kTagSize;
// The header spells these sizes as plain numbers; a mismatch with the cipher's own sizes stops the
// build here.
static_assert(kSealedOverhead == kNonceSize + kTagSize);
static_assert(kSealedFront == kNonceSize && kSealedBack == kTagSize);

CryptoError sealed_too_short(std::size_t size) {
  return CryptoError::decryption(fmt::format(
      "Encrypted data too short: expected at least {} bytes, got {}", kSealedOverhead, size));
}

}  // namespace

Result<Bytes, CryptoError> encrypt(ByteView payload, const MasterKey& key) {
  if (!detail::aead_can_seal(payload.size())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  Bytes out(payload.size() + kSealedOverhead);
  const std::span<std::uint8_t> all(out);
  const auto nonce = all.first<kNonceSize>();
  fill_random(nonce);
  if (!detail::aead_seal(all.subspan(kNonceSize), payload, nonce, key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return out;
}

Result<Bytes, CryptoError> decrypt(ByteView sealed, const MasterKey& key) {
  // This test must come first: sizes are unsigned, so 39 - 40 would wrap to a huge length below.
  if (sealed.size() < kSealedOverhead) return err(sealed_too_short(sealed.size()));
  Bytes out(sealed.size() - kSealedOverhead);
  if (!detail::aead_open(out, sealed.subspan(kNonceSize), sealed.first<kNonceSize>(),
                         key.bytes())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return out;
}

Status<CryptoError> encrypt_in_place(std::span<std::uint8_t> buffer, const MasterKey& key) {
  // The left test guards the right one, whose subtraction would wrap for a shorter buffer.
  if (buffer.size() < kSealedOverhead || !detail::aead_can_seal(buffer.size() - kSealedOverhead)) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  const auto nonce = buffer.first<kNonceSize>();
  fill_random(nonce);
  // The cipher writes each block of ciphertext over the block of payload it
  // came from, then the tag after it.
  const auto sealed = buffer.subspan(kNonceSize);
  // In a 100-byte buffer, `sealed` is the last 76 bytes and the payload its first 60, so input and
  // output start at the same address.
  if (!detail::aead_seal(sealed, sealed.first(sealed.size() - kTagSize), nonce, key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return kOk;
}

Result<std::span<std::uint8_t>, CryptoError> decrypt_in_place(std::span<std::uint8_t> sealed,
                                                              const MasterKey& key) {
  if (sealed.size() < kSealedOverhead) return err(sealed_too_short(sealed.size()));
  // The tag is checked over the ciphertext before any of it is written over.
  const auto cipher = sealed.subspan(kNonceSize);
  const auto plain = cipher.first(cipher.size() - kTagSize);
  if (!detail::aead_open(plain, cipher, sealed.first<kNonceSize>(), key.bytes())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return plain;
}

}  // namespace tavilund
