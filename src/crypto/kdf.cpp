#include "crypto/kdf.hpp"

#include <sodium.h>

#include "crypto/detail/sodium_init.hpp"
#include "crypto/secure_bytes.hpp"

namespace tavilund {

namespace {

constexpr unsigned long long kPasses = 3;
constexpr std::size_t kMemoryBytes = std::size_t{65536} * 1024;
static_assert(kSaltSize == crypto_pwhash_argon2id_SALTBYTES);

// Holds the empty passphrase's address, so libsodium never sees a null pointer.
const char g_empty_passphrase = 0;

}  // namespace

Result<MasterKey, CryptoError> derive_master_key(std::string_view passphrase, ByteView salt) {
  if (salt.size() != kSaltSize) return err(CryptoError::key_derivation("salt must be 16 bytes"));
  if (passphrase.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    return err(CryptoError::key_derivation("password is too long"));
  }
  detail::ensure_sodium_ready();
  SecretArray<MasterKey::kSize> key;  // zeroed when it goes, whatever the path
  const char* pass = passphrase.empty() ? &g_empty_passphrase : passphrase.data();
  // The lane count of libsodium's Argon2id is fixed at 1.
  if (crypto_pwhash(key.data(), key.size(), pass, passphrase.size(), salt.data(), kPasses,
                    kMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return err(CryptoError::key_derivation("Argon2id computation failed"));
  }
  return MasterKey(std::move(key));
}

}  // namespace tavilund
