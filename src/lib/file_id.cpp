#include "lib/file_id.hpp"

namespace tavilund {

bool is_valid_file_id(std::string_view id) noexcept {
  if (id.size() != kFileIdLength) return false;
  for (char c : id) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower_hex = c >= 'a' && c <= 'f';
    if (!digit && !lower_hex) return false;
  }
  return true;
}

}  // namespace tavilund
