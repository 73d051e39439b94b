/*
 * Matches the origin byte for byte, so different letter case fails, then tests the character after
 * it.
 */
#include "shell/app_origin.hpp"

namespace tavilund {

bool is_app_origin_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace tavilund
