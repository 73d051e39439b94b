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
//   BulkSealer  the sealing of bulk_seal in pieces, for a payload that is
//               sealed as it is sent: the pieces in order, of any lengths,
//               give the bytes bulk_seal gives for the whole
//
// Thread-safety: pure functions; a BulkSealer is used by one thread at a
// time (it may move between threads).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <openssl/types.h>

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

class BulkSealer {
 public:
  // Keyed for a payload of `size` bytes under `key` and `nonce`; ok() is
  // false when the cipher refuses (a payload beyond its limit, or OpenSSL
  // cannot make a context).
  BulkSealer(std::uint64_t size, std::span<const std::uint8_t, kNonceSize> nonce,
             std::span<const std::uint8_t, kKeySize> key) noexcept;
  BulkSealer(BulkSealer&&) noexcept = default;
  BulkSealer& operator=(BulkSealer&&) noexcept = default;

  bool ok() const noexcept { return ctx_ != nullptr; }

  // Seals the next `in.size()` bytes of the payload into `out` (as long as
  // `in`; it may be the same place). Returns false when the cipher refuses,
  // the lengths differ or the piece would pass the payload's size; the
  // sealer is then spent (ok() false).
  bool seal(std::span<std::uint8_t> out, ByteView in) noexcept;
  // The same where the piece lies.
  bool seal(std::span<std::uint8_t> piece) noexcept { return seal(piece, piece); }

  // The tag, once the whole payload has been sealed. Returns false when
  // pieces are missing or the cipher refuses; the sealer is spent either way.
  bool finish(std::span<std::uint8_t, kTagSize> tag) noexcept;

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;  // its key state is cleansed when freed
  std::uint64_t left_ = 0;                     // payload bytes still to seal
};

}  // namespace tavilund::detail
