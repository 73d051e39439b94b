#include "crypto/uuid.hpp"

#include "crypto/random.hpp"

namespace tavilund {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string uuid_v4_from(std::array<std::uint8_t, 16> random) {
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < random.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[random[i] >> 4]);
    out.push_back(kHexDigits[random[i] & 0x0f]);
  }
  return out;
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> random{};
  fill_random(random);
  return uuid_v4_from(random);
}

}  // namespace tavilund
