// Process-wide libsodium initialisation, done once before the first use of its
// random source or ciphers.
//
// Thread-safety: ensure_sodium_ready may be called from any thread at once.
#pragma once

namespace tavilund::detail {

// Initialises libsodium on the first call; later calls return at once. When
// libsodium cannot start (no usable random source) it writes a diagnostic line
// and ends the process: nothing may be sealed or drawn without real randomness.
void ensure_sodium_ready();

}  // namespace tavilund::detail
