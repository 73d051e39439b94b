/*
 * Checks file identifiers and cuts them out of bucket keys, passing each cut-out part through the
 * same check.
 */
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

std::optional<std::string> file_id_between(std::string_view key, std::string_view prefix,
                                           std::string_view suffix) {
  // Keeps prefix and suffix from overlapping: "abc" starts with "ab" and ends with "bc", but 3 < 4
  // rejects it before remove_suffix could overrun.
  if (key.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!key.starts_with(prefix) || !key.ends_with(suffix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  key.remove_suffix(suffix.size());
  if (!is_valid_file_id(key)) return std::nullopt;
  return std::string(key);
}

}  // namespace tavilund
