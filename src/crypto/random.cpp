/*
 * Fills a caller's buffer, or a new one of the requested size, from libsodium's generator once the
 * library is ready.
 */
#include "crypto/random.hpp"

#include <sodium.h>

#include <algorithm>

#include "crypto/detail/sodium_init.hpp"

namespace tavilund {

void fill_random(std::span<std::uint8_t> out) {
  detail::ensure_sodium_ready();
  // Draw in pieces the source accepts in one call.
  constexpr std::size_t kMaxPiece = 0xffffffffU;
  std::size_t done = 0;
  // An empty span skips the loop, so nothing is drawn.
  while (done < out.size()) {
    const std::size_t piece = std::min(kMaxPiece, out.size() - done);
    randombytes_buf(out.data() + done, piece);
    done += piece;
  }
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  fill_random(out);
  return out;
}

}  // namespace tavilund
