/*
 * Runs sodium_init once per process inside a function-local static, whose initialisation makes
 * concurrent first callers wait until it is done.
 */
#include "crypto/detail/sodium_init.hpp"

#include <sodium.h>

#include <cstdlib>

#include "lib/log.hpp"

namespace tavilund::detail {

void ensure_sodium_ready() {
  static const bool ready = [] {
    // A positive result means the library was already initialised, so only a negative one counts
    // as failure.
    if (sodium_init() < 0) {
      log_line("the cryptography library could not be initialised; stopping");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace tavilund::detail
