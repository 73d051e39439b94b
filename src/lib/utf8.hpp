// UTF-8 text: validation, decoding by code point, lossy repair and Unicode
// white space. Every place that looks at text byte by byte goes through here.
//
// Well-formed means what Unicode says: shortest forms only, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF. Where bytes are not well-formed,
// the unit of damage is the "maximal ill-formed subpart": the longest run of
// bytes that begins a sequence which the next byte (or the end of the text)
// breaks, or else one single byte. Lossy repair writes one U+FFFD for each.
//
// GLib's g_utf8_* functions are not used: they refuse NUL bytes, replace byte
// by byte rather than by subpart, and leave out the white space that is not a
// space separator (U+000B, U+0085).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"

namespace tavilund::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What the bytes at one position hold.
struct Step {
  char32_t code_point = 0;  // when length > 0
  std::size_t length = 0;   // bytes of the well-formed sequence; 0 when none starts here
  std::size_t bad = 0;      // when length == 0: bytes of the maximal ill-formed subpart (>= 1)
  bool cut_off = false;     // when length == 0: the text ends inside a sequence that was
                            // well-formed so far (`bad` is then the rest of the text)
};

// Decodes the sequence at s[i]; i must be below s.size().
Step decode(std::string_view s, std::size_t i);

bool valid(std::string_view s);
bool valid(ByteView bytes);

// Why the bytes are not well-formed, in the strict decoder's wording, or none:
//   "invalid utf-8 sequence of N bytes from index I"  (N: the maximal
//       ill-formed subpart, so 1 for a byte that cannot begin a sequence)
//   "incomplete utf-8 byte sequence from index I"     (the text ends inside a
//       sequence that was well-formed so far)
// I is the byte index where the broken sequence begins.
std::optional<std::string> error(std::string_view s);
std::optional<std::string> error(ByteView bytes);

// The text unchanged when it is well-formed; otherwise each maximal
// ill-formed subpart replaced by U+FFFD. Cannot fail.
std::string lossy(std::string_view s);
std::string lossy(ByteView bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void append(std::string& out, char32_t code_point);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `s` without the white space at both ends; ill-formed bytes are never white
// space.
std::string_view trim_white_space(std::string_view s);

// The length of the longest prefix of `s` of at most `max_bytes` bytes that
// ends at a character boundary (an ill-formed byte counts as one character).
std::size_t prefix_length(std::string_view s, std::size_t max_bytes);

}  // namespace tavilund::utf8
