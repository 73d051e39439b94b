/*
 * Hashes a byte view in one EVP_Digest call and returns the digest as hexadecimal text.
 */
#include "crypto/md5.hpp"

#include <array>
#include <new>

#include <openssl/evp.h>

#include "crypto/sha256.hpp"

namespace tavilund {
namespace {

const EVP_MD* md5_md() {
  // Fetched once and kept for the life of the process, which spares each digest a provider lookup;
  // EVP_md5 stands in when the fetch fails.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return md;
}

}  // namespace

std::string md5_hex(ByteView data) {
  std::array<std::uint8_t, 16> digest{};
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, md5_md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return to_hex(ByteView(digest.data(), digest.size()));
}

}  // namespace tavilund
