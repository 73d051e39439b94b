/*
 * Seals and opens one whole buffer with libsodium's XChaCha20-Poly1305, keeping the tag behind the
 * ciphertext. Both directions work alike: check the buffer sizes, make sure libsodium is
 * initialised, call the cipher, then compare the length it wrote with the length expected. Key and
 * nonce lengths are fixed by the span types, so only the other buffers need checks at run time.
 */
#include "crypto/detail/aead.hpp"

#include <sodium.h>

#include "crypto/detail/sodium_init.hpp"

namespace tavilund::detail {

namespace {

// libsodium is handed a real address even for empty buffers.
unsigned char g_empty_input = 0;
unsigned char g_empty_output = 0;

const unsigned char* in_ptr(ByteView b) { return b.empty() ? &g_empty_input : b.data(); }
// Opening a sealed empty message needs this: its output has no bytes, and an empty span may hold a
// null pointer.
unsigned char* out_ptr(std::span<std::uint8_t> b) { return b.empty() ? &g_empty_output : b.data(); }

}  // namespace

bool aead_can_seal(std::size_t size) noexcept {
  return size <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX;
}

bool aead_seal(std::span<std::uint8_t> out, ByteView plain,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept {
  // libsodium aborts on an oversized message instead of refusing it, so the
  // limit is checked here first.
  if (!aead_can_seal(plain.size()) || out.size() != plain.size() + kTagSize) return false;
  ensure_sodium_ready();
  unsigned long long written = 0;
  const int rc =
      crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, in_ptr(plain), plain.size(),
                                                 nullptr, 0, nullptr, nonce.data(), key.data());
  return rc == 0 && written == out.size();
}

bool aead_open(std::span<std::uint8_t> out, ByteView sealed,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept {
  // The minimum is tested first because the subtraction would wrap for fewer than 16 bytes.
  // Exactly 16 bytes is a sealed empty message.
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) return false;
  ensure_sodium_ready();
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out_ptr(out), &written, nullptr,
                                                            sealed.data(), sealed.size(), nullptr,
                                                            0, nonce.data(), key.data());
  if (rc != 0 || written != out.size()) {
    if (!out.empty()) sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace tavilund::detail
