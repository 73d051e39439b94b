#include "crypto/envelope.hpp"

#include <fmt/format.h>

#include "crypto/detail/aead.hpp"
#include "crypto/detail/bulk_aead.hpp"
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
static_assert(kEnvelopePayloadAt == kSealedPayloadAt);
static_assert(kEnvelopeOverhead == kSealedPayloadAt + kTagSize);

CryptoError too_short(std::size_t size) {
  return CryptoError::decryption(fmt::format(
      "Encrypted data too short: expected at least {} bytes, got {}", kEnvelopeOverhead, size));
}

// Opens the data key of `envelope` (at least kEnvelopeOverhead bytes).
bool open_data_key(SecretArray<kKeySize>& data_key, ByteView envelope, const MasterKey& key) {
  return detail::aead_open(data_key.span(), envelope.subspan(kSealedKeyAt, kKeySize + kTagSize),
                           envelope.first<kNonceSize>(), key.bytes());
}

}  // namespace

Status<CryptoError> seal_envelope_in_place(std::span<std::uint8_t> envelope, const MasterKey& key) {
  if (envelope.size() < kEnvelopeOverhead ||
      !detail::aead_can_seal(envelope.size() - kEnvelopeOverhead)) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  fill_random(data_key.span());

  const auto key_nonce = envelope.first<kNonceSize>();
  fill_random(key_nonce);
  if (!detail::aead_seal(envelope.subspan(kSealedKeyAt, kKeySize + kTagSize), data_key.span(),
                         key_nonce, key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  const auto payload_nonce = envelope.subspan(kPayloadNonceAt).first<kNonceSize>();
  fill_random(payload_nonce);
  // The cipher may write its output over its input: the payload is sealed
  // where it lies, its tag into the bytes behind it.
  const auto sealed = envelope.subspan(kSealedPayloadAt);
  if (!detail::bulk_seal(sealed, sealed.first(sealed.size() - kTagSize), payload_nonce,
                         data_key.span())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return kOk;
}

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
  if (!detail::bulk_seal(all.subspan(kSealedPayloadAt), payload, payload_nonce, data_key.span())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return out;
}

Result<std::span<std::uint8_t>, CryptoError> open_envelope_in_place(
    std::span<std::uint8_t> envelope, const MasterKey& key) {
  if (envelope.size() < kEnvelopeOverhead) return err(too_short(envelope.size()));
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  if (!open_data_key(data_key, envelope, key)) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  const auto sealed = envelope.subspan(kSealedPayloadAt);
  const auto payload = sealed.first(sealed.size() - kTagSize);
  if (!detail::bulk_open(payload, sealed, envelope.subspan(kPayloadNonceAt).first<kNonceSize>(),
                         data_key.span())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return payload;
}

Result<Bytes, CryptoError> decrypt_envelope(ByteView envelope, const MasterKey& key) {
  if (envelope.size() < kEnvelopeOverhead) return err(too_short(envelope.size()));
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  if (!open_data_key(data_key, envelope, key)) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  Bytes out(envelope.size() - kEnvelopeOverhead);
  if (!detail::bulk_open(out, envelope.subspan(kSealedPayloadAt),
                         envelope.subspan(kPayloadNonceAt).first<kNonceSize>(), data_key.span())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return out;
}

}  // namespace tavilund
