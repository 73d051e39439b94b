// MD5 over OpenSSL's libcrypto, for one purpose only: the entity tag that S3
// services give an object stored by a single-part write is the MD5 of its
// bytes, so a writer can recognise its own write in a listing or a HEAD answer
// without downloading it. Never used where secrecy or integrity against an
// attacker matters.
//
// Thread-safety: a pure function; any number may run at once.
#pragma once

#include <string>

#include "lib/bytes.hpp"

namespace tavilund {

// The digest of `data` as 32 lower-case hexadecimal digits. Cannot fail (out
// of memory throws std::bad_alloc).
std::string md5_hex(ByteView data);

}  // namespace tavilund
