#include "crypto/sha256.hpp"

namespace tavilund {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string to_hex(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0f]);
  }
  return out;
}

Sha256Digest sha256(ByteView data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish_hex();
}

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

// The state may hold the last unprocessed bytes of the input (for a file
// identifier that includes key bytes), so it is wiped when the hasher goes.
Sha256::~Sha256() { sodium_memzero(&state_, sizeof state_); }

void Sha256::update(ByteView data) {
  if (data.empty()) return;
  crypto_hash_sha256_update(&state_, data.data(), data.size());
}

void Sha256::update(std::string_view data) {
  if (data.empty()) return;
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  crypto_hash_sha256_init(&state_);
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace tavilund
