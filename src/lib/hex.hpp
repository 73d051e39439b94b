// Hexadecimal text of bytes (libsodium's sodium_bin2hex): checksums, random
// names, keys in test output.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "lib/bytes.hpp"

namespace tavilund {

// Lower-case hexadecimal text of any bytes (two digits per byte, most
// significant nibble first). Cannot fail.
std::string to_hex(ByteView data);

}  // namespace tavilund
