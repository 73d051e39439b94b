/*
 * Maps a request path to an embedded asset and builds the response for it. serve_asset normalises
 * the path, picks the first candidate key in the table, decompresses that entry and derives the
 * content type from the resolved key and body. HTML pages also get a policy completed with their
 * script hashes. The key chosen during resolution, not the requested path, drives every later
 * step.
 */
#include "shell/asset_serving.hpp"

#include <array>

#include "lib/utf8.hpp"
#include "shell/security_policy.hpp"

namespace tavilund {
namespace {

// Gives -1 for a character that is no hex digit, which percent_decode uses to leave the "%" alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" has size 3 and passes with i = 0, while a final
    // "%4" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own increment passes the last digit. Output is not decoded again, so "%2541"
        // becomes "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool starts_with_bytes(ByteView body, std::string_view magic) {
  // Guards the indexing below against bodies shorter than the magic, including empty ones.
  if (body.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (body[i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

}  // namespace

std::string normalise_request_path(std::string_view raw_path) {
  std::string_view path = raw_path;
  // Happens before decoding, so only a literal slash is dropped: "/a/" gives "a", but "/a%2F"
  // gives "a/".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = utf8::lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view raw_path) {
  const std::string path = normalise_request_path(raw_path);
  const std::array<std::string, 4> candidates = {"/" + path, "/" + path + ".html",
                                                 "/" + path + "/index.html", "/index.html"};
  // An exact file wins over a page of the same name. The last candidate also catches misspelt file
  // names, so a missing "/app.js" comes back as "/index.html" with type text/html.
  for (const auto& key : candidates) {
    if (table.contains(key)) return key;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, ByteView body) {
  // The content is tested before the name, so a font is recognised under any suffix; both font
  // signatures get the same type.
  if (starts_with_bytes(body, "wOF2") || starts_with_bytes(body, "wOFF")) {
    return "application/font-woff";
  }
  struct Known {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Known, 15> kKnown = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "application/font-woff"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive: "/logo.PNG" matches nothing here and goes out as
  // application/octet-stream.
  for (const auto& k : kKnown) {
    if (key.ends_with(k.suffix)) return std::string(k.type);
  }
  return "application/octet-stream";
}

Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view base_policy,
                                             std::string_view raw_path) {
  auto key = resolve_asset_key(table, raw_path);
  // Shared by both failures, an unresolved path and a body that cannot be decompressed; the path
  // is normalised again only when a message is needed.
  auto not_found = [&] { return err("asset not found: " + normalise_request_path(raw_path)); };
  if (!key) return not_found();
  auto body = table.lookup(*key);
  if (!body) return not_found();
  ServedAsset served;
  // The type and policy are worked out while key and body are still intact; both are moved into
  // the result last.
  served.content_type = content_type_for(*key, *body);
  if (key->ends_with(".html")) {
    served.policy = complete_policy(base_policy, table.script_hashes_for(*key));
  }
  served.key = std::move(*key);
  served.body = std::move(*body);
  return served;
}

}  // namespace tavilund
