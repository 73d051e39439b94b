/*
 * Builds and opens envelopes in which a random data key encrypts the payload and the MasterKey
 * encrypts that data key. Both whole-buffer sealers go through seal_into, which drives an
 * EnvelopeSealer in its required order of begin, seal and finish, so the buffered and the
 * piecewise forms share one layout. The openers go the other way: the length is checked, the data
 * key is opened, and then the payload is opened with it. Past the length check, a wrong MasterKey
 * and a damaged payload give the same error.
 */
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

// Each offset is the end of the field before it: 24, then 24 + 32 + 16 = 72, then 72 + 24 = 96.
// The assertions tie them to the public constants, so a changed size stops the build instead of
// shifting the stored form.
constexpr std::size_t kSealedKeyAt = kNonceSize;                             // 24
constexpr std::size_t kPayloadNonceAt = kSealedKeyAt + kKeySize + kTagSize;  // 72
constexpr std::size_t kSealedPayloadAt = kPayloadNonceAt + kNonceSize;       // 96
static_assert(kEnvelopePayloadAt == kSealedPayloadAt);
static_assert(kEnvelopeOverhead == kSealedPayloadAt + kTagSize);
static_assert(kEnvelopeTagSize == kTagSize);

CryptoError envelope_too_short(std::size_t size) {
  return CryptoError::decryption(fmt::format(
      "Encrypted data too short: expected at least {} bytes, got {}", kEnvelopeOverhead, size));
}

// Opens the data key of `envelope` (at least kEnvelopeOverhead bytes).
bool open_data_key(SecretArray<kKeySize>& data_key, ByteView envelope, const MasterKey& key) {
  return detail::aead_open(data_key.span(), envelope.subspan(kSealedKeyAt, kKeySize + kTagSize),
                           envelope.first<kNonceSize>(), key.bytes());
}

}  // namespace

Result<EnvelopeSealer, CryptoError> EnvelopeSealer::begin(std::uint64_t payload_size,
                                                          const MasterKey& key) {
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  fill_random(data_key.span());
  std::array<std::uint8_t, kEnvelopePayloadAt> header{};
  const std::span<std::uint8_t> all(header);
  const auto key_nonce = all.first<kNonceSize>();
  fill_random(key_nonce);
  if (!detail::aead_seal(all.subspan(kSealedKeyAt, kKeySize + kTagSize), data_key.span(), key_nonce,
                         key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  const auto payload_nonce = all.subspan(kPayloadNonceAt).first<kNonceSize>();
  fill_random(payload_nonce);
  // The sealer is keyed from data_key here and does not need it again, so the array can be zeroed
  // on return while pieces are still to be sealed.
  detail::BulkSealer payload(payload_size, payload_nonce, data_key.span());
  if (!payload.ok()) return err(CryptoError::encryption(detail::kAeadError));
  EnvelopeSealer sealer(std::move(payload));
  sealer.header_ = header;
  return sealer;
}

Status<CryptoError> EnvelopeSealer::seal(std::span<std::uint8_t> out, ByteView in) {
  if (!payload_.seal(out, in)) return err(CryptoError::encryption(detail::kAeadError));
  return kOk;
}

Result<std::array<std::uint8_t, kEnvelopeTagSize>, CryptoError> EnvelopeSealer::finish() {
  std::array<std::uint8_t, kEnvelopeTagSize> tag{};
  // The pieces must add up to the size given to begin: after begin(10) and pieces of 4 and 5
  // bytes, one byte is still owed and no tag is given.
  if (!payload_.finish(tag)) return err(CryptoError::encryption(detail::kAeadError));
  return tag;
}

namespace {

// Seals `payload` into `envelope` (payload.size() + 112 bytes), which may
// hold it at kEnvelopePayloadAt already (sealed in place then).
Status<CryptoError> seal_into(std::span<std::uint8_t> envelope, ByteView payload,
                              const MasterKey& key) {
  // A payload of 10 bytes makes an envelope of 122: header in 0..96, ciphertext in 96..106, tag in
  // 106..122. Writing the header cannot touch a payload that already lies at 96.
  TAVI_TRY(EnvelopeSealer sealer, EnvelopeSealer::begin(payload.size(), key));
  std::copy(sealer.header().begin(), sealer.header().end(), envelope.begin());
  TAVI_TRY_VOID(sealer.seal(envelope.subspan(kSealedPayloadAt, payload.size()), payload));
  TAVI_TRY(const auto tag, sealer.finish());
  std::copy(tag.begin(), tag.end(), envelope.subspan(kSealedPayloadAt + payload.size()).begin());
  return kOk;
}

}  // namespace

Status<CryptoError> seal_envelope_in_place(std::span<std::uint8_t> envelope, const MasterKey& key) {
  // Checked before the subtraction below, which is unsigned and would wrap for a shorter span.
  // Exactly 112 bytes is valid and seals an empty payload.
  if (envelope.size() < kEnvelopeOverhead) return err(CryptoError::encryption(detail::kAeadError));
  // The cipher may write its output over its input: the payload is sealed
  // where it lies, its tag into the bytes behind it.
  return seal_into(envelope,
                   envelope.subspan(kSealedPayloadAt, envelope.size() - kEnvelopeOverhead), key);
}

Result<Bytes, CryptoError> encrypt_envelope(ByteView payload, const MasterKey& key) {
  // Asked before the allocation, so a payload the cipher would refuse costs no buffer.
  if (!detail::aead_can_seal(payload.size())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  Bytes out(payload.size() + kEnvelopeOverhead);
  TAVI_TRY_VOID(seal_into(out, payload, key));
  return out;
}

Result<std::span<std::uint8_t>, CryptoError> open_envelope_in_place(
    std::span<std::uint8_t> envelope, const MasterKey& key) {
  // The fixed-size first and subspan calls that follow are undefined on a shorter span, so this
  // has to come first.
  if (envelope.size() < kEnvelopeOverhead) return err(envelope_too_short(envelope.size()));
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  // A wrong MasterKey is found here, before the payload is touched, so the envelope is still
  // intact after this failure.
  if (!open_data_key(data_key, envelope, key)) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  const auto sealed = envelope.subspan(kSealedPayloadAt);
  // Begins at the same byte as `sealed` and stops short of the tag, the overlap bulk_open permits.
  // If the payload is refused, these bytes are zeroed and the ciphertext is gone, so the same
  // buffer cannot be tried again.
  const auto payload = sealed.first(sealed.size() - kTagSize);
  if (!detail::bulk_open(payload, sealed, envelope.subspan(kPayloadNonceAt).first<kNonceSize>(),
                         data_key.span())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return payload;
}

Result<Bytes, CryptoError> decrypt_envelope(ByteView envelope, const MasterKey& key) {
  if (envelope.size() < kEnvelopeOverhead) return err(envelope_too_short(envelope.size()));
  SecretArray<kKeySize> data_key;  // zeroed when it goes, whatever the path
  if (!open_data_key(data_key, envelope, key)) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  // The result has its own buffer, so the envelope stays unchanged whether or not it opens; a
  // 112-byte envelope gives an empty result.
  Bytes out(envelope.size() - kEnvelopeOverhead);
  if (!detail::bulk_open(out, envelope.subspan(kSealedPayloadAt),
                         envelope.subspan(kPayloadNonceAt).first<kNonceSize>(), data_key.span())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return out;
}

}  // namespace tavilund
