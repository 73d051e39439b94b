/*
 * Judges a link by its text alone: first its bytes, then its scheme, then whether anything follows
 * the scheme.
 */
#include "shell/link_policy.hpp"

#include <array>
#include <cctype>

namespace tavilund {

const char* const kLinkNotAllowedText = "only http, https, mailto and tel links can be opened";

Status<std::string> check_openable_link(std::string_view url) {
  for (const char c : url) {
    // Without the unsigned cast, non-ASCII bytes could be negative and fail the test below; as it
    // is, they pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return err(std::string(kLinkNotAllowedText));
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return err(std::string(kLinkNotAllowedText));
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  for (const auto allowed : kAllowed) {
    if (scheme == allowed) {
      // A web address needs a host after "//"; "https:" alone opens nothing.
      const bool web = allowed == "http" || allowed == "https";
      const std::string_view rest = url.substr(colon + 1);
      if (web && (rest.size() <= 2 || rest.substr(0, 2) != "//")) break;
      if (!web && rest.empty()) break;
      return Unit{};
    }
  }
  return err(std::string(kLinkNotAllowedText));
}

}  // namespace tavilund
