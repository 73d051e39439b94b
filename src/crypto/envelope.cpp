#include "crypto/envelope.hpp"

#include <fmt/format.h>

#include "crypto/detail/aead.hpp"
#include "crypto/random.hpp"
#include "crypto/secure_bytes.hpp"

namespace tavilund {

namespace {

using detail::kKeySize;
using detail::kNonceSize;
using detail::kTagSize;

constexpr std::size_t kSealedKeyAt = kNonceSize;                             // 24
constexpr std::size_t kPayloadNonceAt = kSealedKeyAt + kKeySize + kTagSize;  // 72
constexpr std::size_t kSealedPayloadAt = kPayloadNonceAt + kNonceSize;       // 96
static_assert(kEnvelopeOverhead == kSealedPayloadAt + kTagSize);

}  // namespace

Result<Bytes, CryptoError> encrypt_envelope(ByteView payload, const MasterKey& key) {
  if (!detail::aead_can_seal(payload.size())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  fill_random(data_key.span());

  Bytes out(payload.size() + kEnvelopeOverhead);
  const std::span<std::uint8_t> all(out);
  const auto key_nonce = all.first<kNonceSize>();
  fill_random(key_nonce);
  if (!detail::aead_seal(all.subspan(kSealedKeyAt, kKeySize + kTagSize), data_key.span(), key_nonce,
                         key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  const auto payload_nonce = all.subspan(kPayloadNonceAt).first<kNonceSize>();
  fill_random(payload_nonce);
  if (!detail::aead_seal(all.subspan(kSealedPayloadAt), payload, payload_nonce, data_key.span())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return out;
}

Result<Bytes, CryptoError> decrypt_envelope(ByteView envelope, const MasterKey& key) {
  if (envelope.size() < kEnvelopeOverhead) {
    return err(CryptoError::decryption(
        fmt::format("Encrypted data too short: expected at least {} bytes, got {}",
                    kEnvelopeOverhead, envelope.size())));
  }
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  if (!detail::aead_open(data_key.span(), envelope.subspan(kSealedKeyAt, kKeySize + kTagSize),
                         envelope.first<kNonceSize>(), key.bytes())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  Bytes out(envelope.size() - kEnvelopeOverhead);
  if (!detail::aead_open(out, envelope.subspan(kSealedPayloadAt),
                         envelope.subspan(kPayloadNonceAt).first<kNonceSize>(), data_key.span())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return out;
}

}  // namespace tavilund
