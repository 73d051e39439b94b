/*
 * Checks, decodes and encodes UTF-8 with arithmetic on single bytes and no shared state.
 * utf8_sequence_length alone judges well-formedness and utf8_valid advances by its answer, while
 * utf8_decode and utf8_append check nothing and rely on their callers.
 */
#include "lib/json_utf8.hpp"

namespace tavilund::json::detail {

namespace {

// Unsigned, because a negative char would break the range tests and shifts below.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool continuation(std::uint8_t b) { return (b & 0xC0U) == 0x80U; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const std::uint8_t b0 = byte_at(s, i);
  if (b0 < 0x80U) return 1;
  std::size_t n = 0;
  std::uint8_t lo = 0x80U;  // allowed range of the second byte
  std::uint8_t hi = 0xBFU;
  // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
  if (b0 >= 0xC2U && b0 <= 0xDFU) {
    n = 2;
  } else if (b0 >= 0xE0U && b0 <= 0xEFU) {
    n = 3;
    if (b0 == 0xE0U) lo = 0xA0U;  // no overlong forms
    if (b0 == 0xEDU) hi = 0x9FU;  // no surrogates
  } else if (b0 >= 0xF0U && b0 <= 0xF4U) {
    n = 4;
    if (b0 == 0xF0U) lo = 0x90U;
    if (b0 == 0xF4U) hi = 0x8FU;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Subtracting cannot wrap, since i < s.size() holds here.
  if (s.size() - i < n) return 0;
  const std::uint8_t b1 = byte_at(s, i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!continuation(byte_at(s, i + k))) return 0;
  }
  return n;
}

std::uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t length) {
  const std::uint32_t b0 = byte_at(s, i);
  if (length == 1) return b0;
  // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and cp goes 0x2, 0x82,
  // 0x20AC.
  std::uint32_t cp = b0 & (0xFFU >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte_at(s, i + k) & 0x3FU);
  return cp;
}

void utf8_append(std::string& out, std::uint32_t cp) {
  auto put = [&out](std::uint32_t b) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(b)));
  };
  if (cp < 0x80U) {
    put(cp);
  } else if (cp < 0x800U) {
    // U+00E9 gives C3 A9.
    put(0xC0U | (cp >> 6));
    put(0x80U | (cp & 0x3FU));
  } else if (cp < 0x10000U) {
    put(0xE0U | (cp >> 12));
    put(0x80U | ((cp >> 6) & 0x3FU));
    put(0x80U | (cp & 0x3FU));
  } else {
    put(0xF0U | (cp >> 18));
    put(0x80U | ((cp >> 12) & 0x3FU));
    put(0x80U | ((cp >> 6) & 0x3FU));
    put(0x80U | (cp & 0x3FU));
  }
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (byte_at(s, i) < 0x80U) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s, i);
    // Stopping here also keeps the loop from standing still on a zero length.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tavilund::json::detail
