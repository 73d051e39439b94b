// Strict UTF-8 decoding of object bodies that must be text (lock objects,
// history objects), with the decoder's own wording for a failure.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"

namespace tavilund {

// Why `bytes` is not valid UTF-8, or std::nullopt when it is:
//   "invalid utf-8 sequence of N bytes from index I"  (N = 1..3: the bytes of
//       the sequence before the one that broke it; a bad lead byte gives 1)
//   "incomplete utf-8 byte sequence from index I"     (the text ends inside a
//       sequence that was valid so far)
// I is the byte index where the broken sequence begins. Overlong forms,
// surrogates (U+D800..U+DFFF) and code points above U+10FFFF are invalid.
std::optional<std::string> utf8_error(std::string_view bytes);

// The same check for an object body.
std::optional<std::string> utf8_error(ByteView bytes);

}  // namespace tavilund
