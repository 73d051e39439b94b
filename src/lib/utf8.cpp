/*
 * Decodes UTF-8 one sequence at a time and builds validation, error texts, lossy repair, trimming
 * and prefix cutting on that step. The callers loop from index 0, advancing by step.length for a
 * well-formed sequence; lossy and trim_white_space advance by step.bad over damage, while valid
 * and error stop there. The ByteView overloads only view the same bytes as text.
 */
#include "lib/utf8.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tavilund::utf8 {
namespace {

std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Step decode(std::string_view s, std::size_t i) {
  // char may be signed, so bytes are compared as unsigned values.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return {lead, 1, 0, false};
  // The sequence's length and the range its second byte must fall in (later
  // bytes are always 0x80..0xBF); the narrow ranges rule out overlong forms,
  // surrogates and code points above U+10FFFF.
  std::size_t length = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0FU;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07U;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // 0x80..0xC1 and 0xF5..0xFF cannot begin a sequence, so each is damage of one byte.
    return {0, 0, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // k bytes were good so far: a text ending in E2 82 gives bad = 2 with cut_off set.
    if (i + k >= s.size()) return {0, 0, k, true};
    const std::uint8_t b = byte(i + k);
    // The breaking byte is not counted, so it is decoded afresh: in E2 28, bad is 1 and 0x28
    // survives as "(".
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, 0, k, false};
    // Each later byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3FU);
  }
  return {cp, length, 0, false};
}

bool valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = decode(s, i);
    if (step.length == 0) return false;
    i += step.length;
  }
  return true;
}

bool valid(ByteView bytes) { return valid(as_text(bytes)); }

std::optional<std::string> error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Step step = decode(s, i);
    if (step.length != 0) {
      i += step.length;
    } else if (step.cut_off) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    } else {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.bad, i);
    }
  }
  return std::nullopt;
}

std::optional<std::string> error(ByteView bytes) { return error(as_text(bytes)); }

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Step step = decode(s, i);
    if (step.length != 0) {
      out.append(s.substr(i, step.length));
      i += step.length;
    } else {
      out.append(kReplacement);
      // bad is at least 1 here, so the loop always advances.
      i += step.bad;
    }
  }
  return out;
}

std::string lossy(ByteView bytes) { return lossy(as_text(bytes)); }

void append(std::string& out, char32_t cp) {
  const auto put = [&out](char32_t b) { out.push_back(static_cast<char>(b & 0xFFU)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0U | (cp >> 6));
    put(0x80U | (cp & 0x3FU));
  } else if (cp < 0x10000) {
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

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // The first and last characters that are not white space bound the result.
  std::size_t begin = s.size();
  std::size_t end = s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    const Step step = decode(s, i);
    const std::size_t n = step.length != 0 ? step.length : step.bad;
    // Each character that is kept moves `end`, so the last one wins and inner white space stays.
    if (step.length == 0 || !is_white_space(step.code_point)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // begin still at its starting value means nothing but white space, or an empty input; the result
  // is an empty view at the end of s.
  if (begin == s.size()) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

std::size_t prefix_length(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s.size();
  std::size_t end = 0;
  while (end < s.size()) {
    const Step step = decode(s, end);
    // Damage advances by one byte rather than step.bad, so a cut may fall inside an ill-formed
    // run.
    const std::size_t n = step.length != 0 ? step.length : 1;
    // A character that would cross the limit is left out whole: "a" plus a three-byte character
    // with max_bytes 3 gives 1.
    if (end + n > max_bytes) break;
    end += n;
  }
  return end;
}

}  // namespace tavilund::utf8
