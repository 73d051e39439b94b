#include "crypto/base64url.hpp"

#include <sodium.h>

namespace tavilund {

namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

}  // namespace

std::string base64url_encode(ByteView data) {
  if (data.empty()) return {};
  // sodium_base64_ENCODED_LEN counts the terminating NUL.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), kVariant);
  out.resize(out.size() - 1);
  return out;
}

std::optional<Bytes> base64url_decode(std::string_view text) {
  if (text.empty()) return Bytes{};
  // libsodium stops at a character outside the alphabet; with no end pointer
  // and no characters to ignore that is a refusal, as are a single character
  // left over and non-zero unused bits in the last character.
  Bytes out(text.size() / 4 * 3 + 2);
  std::size_t written = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                        nullptr, kVariant) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace tavilund
