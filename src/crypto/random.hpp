// The operating system's cryptographic random source (through libsodium:
// getrandom(2) on Linux). Every nonce, data key, salt and UUID comes from here.
//
// There is no failure value: when the source cannot deliver, libsodium ends the
// process rather than hand back predictable bytes, so no nonce or key is ever
// made from anything else.
//
// Thread-safety: safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/bytes.hpp"

namespace tavilund {

// Fills all of `out` with random bytes.
void fill_random(std::span<std::uint8_t> out);

// `count` random bytes.
Bytes random_bytes(std::size_t count);

}  // namespace tavilund
