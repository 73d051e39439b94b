/*
 * Builds the quoted text in one pass, a code point at a time, choosing between a short escape, a
 * hex escape and a plain copy of the bytes.
 */
#include "lib/debug_text.hpp"

#include <cstdint>

#include "lib/utf8.hpp"

namespace tavilund {

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  auto hex_escape = [&out](char32_t cp) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[cp & 0xFU]);
      cp >>= 4;
    } while (cp != 0);
    out += "\\u{" + digits + "}";
  };
  while (i < s.size()) {
    const utf8::Step step = utf8::decode(s, i);
    if (step.length == 0) {  // not UTF-8 here: shown as U+FFFD
      out += utf8::kReplacement;
      // One replacement character stands for all step.bad bytes skipped here.
      i += step.bad;
      continue;
    }
    const std::size_t n = step.length;
    const char32_t cp = step.code_point;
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
        // 0x9F is still escaped, while 0xA0 onward keeps its original n bytes.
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
