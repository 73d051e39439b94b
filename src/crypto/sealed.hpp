// The simple sealed form: a payload sealed directly under the MasterKey with
// XChaCha20-Poly1305, no associated data. Used for the manifest and the
// passphrase-check object.
//
//   bytes 0..24   nonce, fresh from the OS random source for every sealing
//   bytes 24..    ciphertext (payload length), then the 16-byte tag
//
// Total length: payload length + 40. Nothing in the bytes names the form; a
// reader knows it from the object's place.
//
// Thread-safety: pure functions of their inputs and the random source; any
// number may run at once.
#pragma once

#include <cstddef>

#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::size_t kSealedOverhead = 40;

// Returns the sealed form (exactly payload.size() + 40 bytes), or
// CryptoError::Encryption "aead::Error" when the cipher refuses (a payload
// beyond the cipher's limit of about 256 GiB).
Result<Bytes, CryptoError> encrypt(ByteView payload, const MasterKey& key);

// Returns the payload (sealed.size() - 40 bytes; a 40-byte input holds an empty
// payload), or CryptoError::Decryption with
//   "Encrypted data too short: expected at least 40 bytes, got N" for an input
//   shorter than 40 bytes (nothing else is tried), or
//   "aead::Error" when it does not authenticate (wrong key, changed or cut data).
Result<Bytes, CryptoError> decrypt(ByteView sealed, const MasterKey& key);

}  // namespace tavilund
