// Serving the embedded web UI: a request path of the application's origin
// resolves to one entry of the asset table, with its content type and, for an
// HTML page, the completed security policy that goes out as the response's
// Content-Security-Policy header.
//
// Resolution: one trailing "/" is dropped, the path is percent-decoded (invalid
// UTF-8 replaced by U+FFFD), an empty path means "index.html", a leading "/" is
// dropped; then the keys "/"+path, "/"+path+".html", "/"+path+"/index.html" and
// "/index.html" are tried in that order, so any unknown address serves the
// single-page UI.
//
// Thread-safety: pure functions over an immutable table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/result.hpp"
#include "shell/asset_table.hpp"

namespace tavilund {

struct ServedAsset {
  std::string key;                    // the resolved key
  Bytes body;                         // decompressed content
  std::string content_type;           // e.g. "text/javascript"
  std::optional<std::string> policy;  // only for HTML pages
};

// The request path in the decoded form the lookup uses (without the leading
// "/"; "index.html" for an empty path).
std::string normalise_request_path(std::string_view raw_path);

// The key that `raw_path` resolves to, or nothing when not even "/index.html"
// is present.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view raw_path);

// The media type of a served file, from its name and, for fonts, its content.
std::string content_type_for(std::string_view key, ByteView body);

// The response for `raw_path`, or "asset not found: " + the decoded path when
// nothing resolves or the resolved content does not decompress. `base_policy`
// is the configured policy that HTML pages carry, completed with the page's
// script hashes.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view base_policy,
                                             std::string_view raw_path);

}  // namespace tavilund
