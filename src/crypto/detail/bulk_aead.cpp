/*
 * Seals and opens XChaCha20-Poly1305 through OpenSSL, in the same ciphertext-then-tag form as
 * aead_seal. OpenSSL's cipher takes a 12-byte nonce, so keyed() first derives a subkey from part
 * of the 24-byte nonce and uses the rest as the IV. BulkSealer works as a stream: it is given the
 * total size, takes the pieces in order, and yields the tag once in finish(). Any refusal drops
 * its context, after which its calls return false. bulk_seal is one pass through a BulkSealer;
 * bulk_open drives a context itself.
 */
#include "crypto/detail/bulk_aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "crypto/detail/sodium_init.hpp"
#include "crypto/secure_bytes.hpp"

namespace tavilund::detail {
namespace {

constexpr std::size_t kSubkeyNonceSize = 16;  // HChaCha20's input
constexpr std::size_t kIetfNonceSize = 12;
// EVP takes lengths as int: a large buffer goes through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Looked up once and kept for the life of the process, so new contexts do not repeat the search.
// The built-in cipher is the fallback when the fetch fails.
const EVP_CIPHER* cipher() {
  static const EVP_CIPHER* const c = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched != nullptr ? fetched : EVP_chacha20_poly1305();
  }();
  return c;
}

// A context keyed with the subkey of `key` and `nonce`, for sealing or
// opening; null when OpenSSL refuses.
Ctx keyed(bool seal, std::span<const std::uint8_t, kNonceSize> nonce,
          std::span<const std::uint8_t, kKeySize> key) {
  ensure_sodium_ready();
  SecretArray<kKeySize> subkey;  // zeroed when it goes, whatever the path
  if (crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr) != 0) return {};
  std::array<std::uint8_t, kIetfNonceSize> iv{};
  // The IV is four zero bytes followed by nonce bytes 16 to 23, 4 + 8 = 12. The first 16 nonce
  // bytes have gone into the subkey, so the whole nonce takes effect.
  std::copy(nonce.begin() + kSubkeyNonceSize, nonce.end(), iv.begin() + 4);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {};
  // The context takes its own copy of the key, so the local subkey can be wiped on return.
  const int ok = seal ? EVP_EncryptInit_ex2(ctx.get(), cipher(), subkey.data(), iv.data(), nullptr)
                      : EVP_DecryptInit_ex2(ctx.get(), cipher(), subkey.data(), iv.data(), nullptr);
  if (ok != 1) return {};
  return ctx;
}

// Runs `in` through the context into `out` (same length; may be the same
// place). Returns false when OpenSSL refuses.
bool update(EVP_CIPHER_CTX* ctx, bool seal, std::uint8_t* out, const std::uint8_t* in,
            std::size_t size) {
  // A buffer of 2.5 GiB goes through as 1, 1 and 0.5 GiB, each within the range of int. An empty
  // buffer makes no call and succeeds.
  for (std::size_t at = 0; at < size; at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, size - at));
    int written = 0;
    const int ok = seal ? EVP_EncryptUpdate(ctx, out + at, &written, in + at, n)
                        : EVP_DecryptUpdate(ctx, out + at, &written, in + at, n);
    // A stream cipher gives out as many bytes as it takes in, so any other count is a failure.
    if (ok != 1 || written != n) return false;
  }
  return true;
}

}  // namespace

bool bulk_seal(std::span<std::uint8_t> out, ByteView plain,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept {
  if (out.size() != plain.size() + kTagSize) return false;
  BulkSealer sealer(plain.size(), nonce, key);
  // The tag is asked for only after the whole text was sealed. A message that is too long fails in
  // seal(), because the constructor left no context.
  return sealer.seal(out.first(plain.size()), plain) && sealer.finish(out.last<kTagSize>());
}

void BulkSealer::Free::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

BulkSealer::BulkSealer(std::uint64_t size, std::span<const std::uint8_t, kNonceSize> nonce,
                       std::span<const std::uint8_t, kKeySize> key) noexcept
    : left_(size) {
  // A constructor that cannot throw reports refusal by leaving ctx_ empty. The SIZE_MAX test comes
  // first so that the cast cannot cut a 64-bit size short where size_t is narrower.
  if (size > SIZE_MAX || !aead_can_seal(static_cast<std::size_t>(size))) return;
  // Ownership is handed over by raw pointer because the two smart pointers have different deleter
  // types. A null from keyed() leaves the sealer refusing.
  ctx_.reset(keyed(true, nonce, key).release());
}

bool BulkSealer::seal(std::span<std::uint8_t> out, ByteView in) noexcept {
  // Pieces may not exceed the announced total: with 100 bytes announced, 60 and 40 are accepted
  // and one more byte is refused. Dropping the context keeps a broken stream from being continued
  // or given a tag.
  if (!ctx_ || out.size() != in.size() || in.size() > left_ ||
      !update(ctx_.get(), true, out.data(), in.data(), in.size())) {
    ctx_.reset();
    return false;
  }
  left_ -= in.size();
  return true;
}

bool BulkSealer::finish(std::span<std::uint8_t, kTagSize> tag) noexcept {
  int tail = 0;
  // All announced bytes must have been sealed, so 60 of 100 gives no tag. The final step writes no
  // ciphertext for this cipher; tag.data() is merely a valid address for it, and the real tag is
  // read afterwards. The reset below makes a second finish() return false.
  const bool done = ctx_ && left_ == 0 && EVP_EncryptFinal_ex(ctx_.get(), tag.data(), &tail) == 1 &&
                    tail == 0 &&
                    EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG,
                                        static_cast<int>(kTagSize), tag.data()) == 1;
  ctx_.reset();
  return done;
}

bool bulk_open(std::span<std::uint8_t> out, ByteView sealed,
               std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t, kKeySize> key) noexcept {
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) return false;
  const std::size_t size = out.size();
  // The tag is taken first: opening in place overwrites what lies before it.
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(size), sealed.end(), tag.begin());
  const Ctx ctx = keyed(false, nonce, key);
  // Plaintext reaches out before its authenticity is known, so callers must not use it until true
  // is returned. The expected tag has to be set before the final step, which does the comparison.
  bool opened = ctx && update(ctx.get(), false, out.data(), sealed.data(), size) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize),
                                    tag.data()) == 1;
  int tail = 0;
  opened = opened && EVP_DecryptFinal_ex(ctx.get(), out.data() + size, &tail) == 1 && tail == 0;
  // Wipes the unverified plaintext after any failure; when opening in place, this also erases the
  // ciphertext that was there.
  if (!opened && !out.empty()) sodium_memzero(out.data(), out.size());
  return opened;
}

}  // namespace tavilund::detail
