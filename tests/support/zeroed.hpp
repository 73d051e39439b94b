// Whether memory a test watched was wiped.
#pragma once

#include <cstddef>

namespace tavilund::testing {

// True when the `n` bytes at `p` are all zero.
inline bool zeroed(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != '\0') return false;
  }
  return true;
}

}  // namespace tavilund::testing
