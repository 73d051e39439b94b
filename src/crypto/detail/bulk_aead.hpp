// XChaCha20-Poly1305 (IETF) for large buffers: the same sealing as
// detail/aead.hpp, byte for byte, through OpenSSL's ChaCha20-Poly1305, whose
// code for this processor seals several times faster than libsodium's
// portable one. The construction is the standard one: the key is the
// HChaCha20 subkey of the key and the nonce's first 16 bytes, the 12-byte
// nonce is four zero bytes and the nonce's last 8 bytes; no associated data.
// The subkey lives only inside these functions and is zeroed before they
// return, on every path.
//
//   bulk_seal   as aead_seal; `out` may begin where `plain` begins (sealed in
//               place, its tag written behind it)
//   bulk_open   as aead_open; `out` may begin where `sealed` begins. The tag
//               is checked after the bytes are opened: on a refusal `out` is
//               zeroed, so nothing unauthenticated is left in it
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/detail/aead.hpp"
#include "lib/bytes.hpp"

namespace tavilund::detail {

// Returns false, with `out` holding nothing useful, when the cipher refuses
// (see aead_seal) or `out` is not plain.size() + kTagSize bytes.
bool bulk_seal(std::span<std::uint8_t> out, ByteView plain,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept;

// Returns false, with `out` zeroed, when the data does not authenticate or
// `out` is not sealed.size() - kTagSize bytes.
bool bulk_open(std::span<std::uint8_t> out, ByteView sealed,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept;

}  // namespace tavilund::detail
