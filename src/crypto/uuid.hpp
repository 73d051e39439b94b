// Random UUIDs (version 4, RFC 9562): 36 characters, lower-case hexadecimal,
// hyphenated 8-4-4-4-12. Used for the manifest lock's token.
//
// Thread-safety: safe from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavilund {

// A fresh UUID from 16 bytes of the OS random source. Cannot fail.
std::string uuid_v4();

// The UUID text of `random` with the version (4) and variant (10xx) bits set;
// the other 122 bits are taken from `random` unchanged.
std::string uuid_v4_from(std::array<std::uint8_t, 16> random);

}  // namespace tavilund
