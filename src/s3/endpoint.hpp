// The endpoint URL of a storage handle, checked once, and the path-style
// request URLs built from it: scheme://host[:port][/base]/bucket/key?query.
//
// An endpoint is usable when it is an absolute http or https URL with a host
// and nothing else but an optional port and base path: no user name or
// password (curl would send them as its own credentials), no query and no
// fragment (they would end up in the middle of every request URL). A text
// with control characters is refused before it is parsed.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

struct Endpoint {
  std::string origin;        // "http://127.0.0.1:9000": scheme, host and explicit port
  std::string host_header;   // "127.0.0.1:9000" (the port left out when it is the default)
  std::string encoded_base;  // "" or "/base", encoded as S3 signs it, no trailing slash
  // Nothing can change a request's body on its way: the scheme is https (TLS
  // authenticates every byte), or the host is a loopback address (127.0.0.0/8,
  // [::1], or "localhost", which curl resolves to loopback itself), so the
  // body never leaves this machine.
  bool guarded_in_transit = false;
};

// The endpoint, or why it is unusable (for diagnostics, never shown as is).
Result<Endpoint, std::string> parse_endpoint(std::string_view text);

// True when `text` holds a byte below 0x20 or 0x7F (which could split or add
// request headers).
bool has_control_characters(std::string_view text);

// The encoded path of a request: base + "/" + bucket (every byte but the
// unreserved ones encoded, '/' too) and, when `key` is not empty, "/" + key
// (encoded with its slashes kept). This is also the canonical URI that is signed.
std::string request_path(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

// origin + path, and "?" + query when the query is not empty.
std::string request_url(const Endpoint& endpoint, std::string_view encoded_path,
                        std::string_view canonical_query);

}  // namespace tavilund
