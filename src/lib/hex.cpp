#include "lib/hex.hpp"

#include <sodium.h>

namespace tavilund {

std::string to_hex(ByteView data) {
  // sodium_bin2hex ends the text with a NUL byte, which the string's own
  // terminator holds.
  std::string out(data.size() * 2, '\0');
  sodium_bin2hex(out.data(), out.size() + 1, data.data(), data.size());
  return out;
}

}  // namespace tavilund
