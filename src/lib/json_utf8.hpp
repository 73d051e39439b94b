// UTF-8 helpers shared by the JSON reader and writers (internal to src/lib/json_*).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavilund::json::detail {

// Length (1..4) of the well-formed UTF-8 sequence that starts at s[i], or 0
// when none starts there (stray continuation byte, overlong form, surrogate,
// code point above U+10FFFF, cut-off sequence).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of `length` bytes at s[i].
std::uint32_t utf8_decode(std::string_view s, std::size_t i, std::size_t length);

// Appends the UTF-8 form of a code point (<= U+10FFFF, not a surrogate).
void utf8_append(std::string& out, std::uint32_t code_point);

bool utf8_valid(std::string_view s);

}  // namespace tavilund::json::detail
