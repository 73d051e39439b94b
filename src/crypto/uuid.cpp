/*
 * Turns 16 random bytes into UUID text, keeping the formatting apart from the drawing so given
 * bytes yield a fixed result.
 */
#include "crypto/uuid.hpp"

#include "crypto/random.hpp"
#include "lib/hex.hpp"

namespace tavilund {

std::string uuid_v4_from(std::array<std::uint8_t, 16> random) {
  // Only the high bits change: 0xff becomes 0x4f here and 0xbf in byte 8.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
  // 8-4-4-4-12 digits.
  const ByteView bytes(random);
  return to_hex(bytes.first(4)) + '-' + to_hex(bytes.subspan(4, 2)) + '-' +
         to_hex(bytes.subspan(6, 2)) + '-' + to_hex(bytes.subspan(8, 2)) + '-' +
         to_hex(bytes.subspan(10));
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> random{};
  fill_random(random);
  return uuid_v4_from(random);
}

}  // namespace tavilund
