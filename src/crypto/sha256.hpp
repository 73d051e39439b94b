// SHA-256 (FIPS 180-4) over OpenSSL's libcrypto, which uses the processor's
// SHA instructions where it has them: one-shot digests, the 64-digit
// lower-case hexadecimal checksum text, and a streaming hasher for content
// that arrives in pieces (large local files are hashed in 64 KiB chunks).
//
// Thread-safety: the free functions are pure and may run on any thread at once.
// A Sha256 object is a plain value: use one from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "lib/bytes.hpp"
#include "lib/hex.hpp"

namespace tavilund {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// The digest of `data`. Cannot fail (out of memory throws std::bad_alloc).
Sha256Digest sha256(ByteView data);

// The digest of `data` as 64 lower-case hexadecimal digits, most significant
// nibble of each byte first. Cannot fail.
std::string sha256_hex(ByteView data);
std::string sha256_hex(std::string_view data);

// Streaming SHA-256: update() any number of times, then finish() once.
// After finish() the object is reset and may hash a new input. A copy carries
// on from the same state independently.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);

  void update(ByteView data);
  void update(std::string_view data);

  // The digest of everything passed to update() since construction or the last
  // finish(). Cannot fail.
  Sha256Digest finish();
  // The same digest as 64 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  // The state may hold the last unprocessed bytes of the input (for a file
  // identifier that includes key bytes); libcrypto wipes it when it is freed.
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace tavilund
