// XChaCha20-Poly1305 (IETF) sealing of one buffer into caller-provided space:
// the primitive under both sealed object forms. No associated data is bound.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/bytes.hpp"

namespace tavilund::detail {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;
// The only detail the cipher gives about a refusal, for sealing and opening alike.
inline constexpr const char* kAeadError = "aead::Error";

// True when `size` bytes can be sealed in one piece.
bool aead_can_seal(std::size_t size) noexcept;

// Seals `plain` under `key` and `nonce` into `out`, which must be exactly
// plain.size() + kTagSize bytes (ciphertext, then tag). Returns false, with `out`
// holding nothing useful, when the cipher refuses (the message is too long).
bool aead_seal(std::span<std::uint8_t> out, ByteView plain,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept;

// Opens `sealed` (ciphertext, then tag; at least kTagSize bytes) into `out`,
// which must be exactly sealed.size() - kTagSize bytes. Returns false when the
// data does not authenticate under the key and nonce; `out` is zeroed then.
bool aead_open(std::span<std::uint8_t> out, ByteView sealed,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept;

}  // namespace tavilund::detail
