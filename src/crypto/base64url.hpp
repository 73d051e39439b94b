// Base64url (RFC 4648 section 5: A-Z, a-z, 0-9, "-", "_") without padding, as
// invite codes carry it.
//
// The decoder is strict; it refuses
//   - any character outside that alphabet: "=" padding, "+", "/", white space
//     and line breaks included;
//   - a length that leaves a single character over (length mod 4 == 1);
//   - a last character whose unused low bits are not zero (a non-canonical
//     encoding), so every accepted text is the one encode() writes.
// The empty text decodes to no bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"

namespace tavilund {

// The unpadded Base64url text of `data`: 4 characters per 3 bytes, plus 2 for
// one byte left over and 3 for two. Cannot fail.
std::string base64url_encode(ByteView data);

// The bytes of `text`, or nothing when the decoder refuses it (see above).
std::optional<Bytes> base64url_decode(std::string_view text);

}  // namespace tavilund
