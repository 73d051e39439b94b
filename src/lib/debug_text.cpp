#include "lib/debug_text.hpp"

#include <cstdint>

#include "lib/json_utf8.hpp"

namespace tavilund {

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  auto hex_escape = [&out](std::uint32_t cp) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[cp & 0xFU]);
      cp >>= 4;
    } while (cp != 0);
    out += "\\u{" + digits + "}";
  };
  while (i < s.size()) {
    std::size_t n = json::detail::utf8_sequence_length(s, i);
    if (n == 0) {  // not UTF-8 here: shown as U+FFFD
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const std::uint32_t cp = json::detail::utf8_decode(s, i, n);
    switch (cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (cp < 0x20U || (cp >= 0x7FU && cp < 0xA0U)) {
          hex_escape(cp);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += "\"";
  return out;
}

}  // namespace tavilund
