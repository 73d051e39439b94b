// Key derivation: the workspace's MasterKey from the passphrase and the 16-byte
// salt stored on the bucket. Argon2id (RFC 9106, version 0x13) with 65,536 KiB
// of memory, 3 passes, 1 lane and a 32-byte output; no secret value and no
// associated data. These figures are part of the stored format: every member
// must derive the same key, so they never change.
//
// Each call takes about 64 MiB of memory and noticeable time; run it on a
// worker, never on the main thread.
//
// Thread-safety: a pure function; any number may run at once (memory permitting).
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::size_t kSaltSize = 16;

// Derives the key from the passphrase's bytes exactly as given (nothing trimmed
// or normalised; the empty passphrase is allowed) and the salt.
// Returns the MasterKey, or CryptoError::KeyDerivation with
//   "salt must be 16 bytes" when the salt has another length,
//   "password is too long" for a passphrase of 2^32 bytes or more,
//   "Argon2id computation failed" when the computation cannot run (out of memory).
Result<MasterKey, CryptoError> derive_master_key(std::string_view passphrase, ByteView salt);

}  // namespace tavilund
