/*
 * Pairs a parser that accepts any string with a writer that goes through path_to_text(), where
 * ill-formed UTF-8 becomes U+FFFD.
 */
#include "lib/path_codec.hpp"

#include <string>

#include "lib/path_text.hpp"

namespace tavilund {

json::StringParsedCodec<std::filesystem::path> path_codec() {
  return json::string_parsed<std::filesystem::path>(
      "a path",
      [](std::string_view s) -> Result<std::filesystem::path, std::string> {
        return std::filesystem::path(s);
      },
      [](const std::filesystem::path& p) { return path_to_text(p); });
}

}  // namespace tavilund
