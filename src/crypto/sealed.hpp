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
// A large payload (the manifest) is sealed and opened in place: written by its
// producer between kSealedFront bytes of room for the nonce and kSealedBack
// for the tag, and sealed there; opened within the sealed bytes themselves.
//
// Thread-safety: pure functions of their inputs and the random source; any
// number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::size_t kSealedOverhead = 40;
inline constexpr std::size_t kSealedFront = 24;  // the nonce
inline constexpr std::size_t kSealedBack = 16;   // the tag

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

// Seals in place: `buffer` holds kSealedFront bytes of any content, the
// payload, then kSealedBack bytes of any content (at least 40 bytes in all);
// afterwards it holds the sealed form of that payload, the same bytes encrypt()
// gives for the same nonce. Returns ok, or CryptoError::Encryption
// "aead::Error" when the cipher refuses (the buffer then holds nothing
// useful).
Status<CryptoError> encrypt_in_place(std::span<std::uint8_t> buffer, const MasterKey& key);

// Opens in place: `sealed` holds the sealed form; afterwards the payload lies
// in it at kSealedFront, as the returned span says. Returns that span, or the
// errors of decrypt() (the payload's place is zeroed then).
Result<std::span<std::uint8_t>, CryptoError> decrypt_in_place(std::span<std::uint8_t> sealed,
                                                              const MasterKey& key);

}  // namespace tavilund
