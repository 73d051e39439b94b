// The envelope form: a fresh random 32-byte data key per object, sealed under
// the MasterKey, and the payload sealed under that data key (XChaCha20-Poly1305,
// no associated data in either sealing). Used for every file blob.
//
//   bytes 0..24    key nonce (random)
//   bytes 24..72   the data key sealed under the MasterKey: 32 bytes, then tag
//   bytes 72..96   payload nonce (random)
//   bytes 96..     the payload sealed under the data key: ciphertext, then tag
//
// Total length: payload length + 112. The data key exists in plain form only
// inside these functions and is zeroed before they return, on every path. The
// data key is sealed with libsodium; the payload, however large, with the
// same cipher through OpenSSL's faster code (crypto/detail/bulk_aead.hpp):
// the bytes are the same either way.
//
// EnvelopeSealer makes the same form piece by piece, for a body that is
// sealed as it is sent: a fresh data key and fresh nonces for every sealer,
// so two sealers never share a nonce, whatever their payloads.
//
// Thread-safety: pure functions of their inputs and the random source; any
// number may run at once. An EnvelopeSealer is used by one thread at a time
// (it may move between threads).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/detail/bulk_aead.hpp"
#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::size_t kEnvelopeOverhead = 112;
// Where the payload lies inside its envelope: after the two nonces and the
// sealed data key; its tag follows it.
inline constexpr std::size_t kEnvelopePayloadAt = 96;
inline constexpr std::size_t kEnvelopeTagSize = kEnvelopeOverhead - kEnvelopePayloadAt;

// The envelope form of a payload of known length, made in order: header()
// (the envelope's first kEnvelopePayloadAt bytes), then the payload sealed
// piece by piece (seal), then the tag (finish), the envelope's last
// kEnvelopeTagSize bytes. Put together they are the envelope form of the
// payload, exactly as seal_envelope_in_place makes it.
class EnvelopeSealer {
 public:
  // Draws the data key and both nonces and seals the data key. Returns the
  // sealer, or CryptoError::Encryption "aead::Error" when the cipher refuses
  // (a payload beyond its limit).
  static Result<EnvelopeSealer, CryptoError> begin(std::uint64_t payload_size,
                                                   const MasterKey& key);

  ByteView header() const { return header_; }

  // Seals the next piece of the payload into `out` (as long as `in`; it may
  // be the same place). Returns ok, or CryptoError::Encryption "aead::Error"
  // when the cipher refuses or the pieces pass the payload's length; the
  // sealer is then spent.
  Status<CryptoError> seal(std::span<std::uint8_t> out, ByteView in);

  // The tag, once the whole payload has been sealed; the sealer is spent
  // afterwards. Returns it, or CryptoError::Encryption "aead::Error" when
  // pieces are missing or the cipher refuses.
  Result<std::array<std::uint8_t, kEnvelopeTagSize>, CryptoError> finish();

 private:
  explicit EnvelopeSealer(detail::BulkSealer payload) : payload_(std::move(payload)) {}
  std::array<std::uint8_t, kEnvelopePayloadAt> header_{};  // nonces and the sealed key: no secret
  detail::BulkSealer payload_;  // keyed by the data key (which is dropped at once)
};

// Returns the envelope (exactly payload.size() + 112 bytes; different on every
// call), or CryptoError::Encryption "aead::Error" when the cipher refuses (a
// payload beyond the cipher's limit of about 256 GiB).
Result<Bytes, CryptoError> encrypt_envelope(ByteView payload, const MasterKey& key);

// Seals in place: `envelope` is the payload's buffer of payload size + 112
// bytes, the payload at kEnvelopePayloadAt; the nonces, the sealed data key
// and the tag are written around it and the payload is encrypted where it
// lies, so no second copy of the content is made. Returns ok (the span then
// holds the envelope form, as encrypt_envelope would give it), or
// CryptoError::Encryption "aead::Error" (the buffer then holds nothing
// useful); a span shorter than 112 bytes is refused the same way.
Status<CryptoError> seal_envelope_in_place(std::span<std::uint8_t> envelope, const MasterKey& key);

// Opens in place: the payload is decrypted where it lies in `envelope`.
// Returns the payload's bytes (a part of `envelope`, envelope.size() - 112
// bytes long), or CryptoError::Decryption as decrypt_envelope gives it.
Result<std::span<std::uint8_t>, CryptoError> open_envelope_in_place(
    std::span<std::uint8_t> envelope, const MasterKey& key);

// Returns the payload (envelope.size() - 112 bytes), or CryptoError::Decryption
// with
//   "Encrypted data too short: expected at least 112 bytes, got N" for an input
//   shorter than 112 bytes (nothing else is tried), or
//   "aead::Error" when the sealed data key or the payload does not authenticate.
Result<Bytes, CryptoError> decrypt_envelope(ByteView envelope, const MasterKey& key);

}  // namespace tavilund
