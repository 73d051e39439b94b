/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in one call or through a context that
 * gathers input across updates. Both routes share one algorithm object and turn a failed library
 * call into std::bad_alloc. A hasher is initialised on construction and again after each digest,
 * which is what lets one object serve several inputs in turn.
 */
#include "crypto/sha256.hpp"

#include <new>

#include <openssl/evp.h>

namespace tavilund {

namespace {

// The implementation is looked up once; every hasher shares it.
const EVP_MD* sha256_md() {
  // A static initialiser runs once even when threads race to it; EVP_sha256() serves when the
  // fetch gives null.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// libcrypto fails these calls only when it cannot allocate.
void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  check(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, sha256_md(), nullptr));
  return digest;
}

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

std::string sha256_hex(std::string_view data) {
  return sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  check(EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr));
}

Sha256::~Sha256() = default;

Sha256::Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  check(EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()));
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) check(EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()));
  return *this;
}

void Sha256::update(ByteView data) {
  // An empty view may carry a null pointer; returning early leaves the state as it was.
  if (data.empty()) return;
  check(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()));
}

void Sha256::update(std::string_view data) {
  update(ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr));
  // A finalised context takes no more updates until it is initialised again.
  check(EVP_DigestInit_ex(ctx_.get(), sha256_md(), nullptr));
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace tavilund
