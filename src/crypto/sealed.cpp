#include "crypto/sealed.hpp"

#include <fmt/format.h>

#include "crypto/detail/aead.hpp"
#include "crypto/random.hpp"

namespace tavilund {

namespace {

using detail::kNonceSize;
using detail::kTagSize;
static_assert(kSealedOverhead == kNonceSize + kTagSize);

}  // namespace

Result<Bytes, CryptoError> encrypt(ByteView payload, const MasterKey& key) {
  if (!detail::aead_can_seal(payload.size())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  Bytes out(payload.size() + kSealedOverhead);
  const std::span<std::uint8_t> all(out);
  const auto nonce = all.first<kNonceSize>();
  fill_random(nonce);
  if (!detail::aead_seal(all.subspan(kNonceSize), payload, nonce, key.bytes())) {
    return err(CryptoError::encryption(detail::kAeadError));
  }
  return out;
}

Result<Bytes, CryptoError> decrypt(ByteView sealed, const MasterKey& key) {
  if (sealed.size() < kSealedOverhead) {
    return err(CryptoError::decryption(
        fmt::format("Encrypted data too short: expected at least {} bytes, got {}", kSealedOverhead,
                    sealed.size())));
  }
  Bytes out(sealed.size() - kSealedOverhead);
  if (!detail::aead_open(out, sealed.subspan(kNonceSize), sealed.first<kNonceSize>(),
                         key.bytes())) {
    return err(CryptoError::decryption(detail::kAeadError));
  }
  return out;
}

}  // namespace tavilund
