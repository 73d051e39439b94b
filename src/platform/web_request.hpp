// Small HTTPS exchanges of the desktop around the core: fetching the release
// manifest and update packages, and posting crash reports.
//
// Only https addresses are accepted, also for every redirect, which is
// followed by hand (at most five) so that each hop passes the same check. TLS
// peer and host verification are always on, with the system's trusted roots.
// UrlPolicy::allow_loopback_http is the one exception, for tests: it also
// accepts plain http to the literal host 127.0.0.1, nothing else.
//
// Thread-safety: every function may be called from any thread; each call uses
// its own curl handle and blocks until the exchange ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/bytes.hpp"
#include "lib/result.hpp"

namespace tavilund {

struct UrlPolicy {
  // Tests only: also accept http://127.0.0.1[:port]/...
  bool allow_loopback_http = false;
};

// Ok when `url` is an absolute https address (or, with the test exception, a
// loopback http one); otherwise the reason, e.g. "only https addresses are allowed".
Status<std::string> check_url(std::string_view url, const UrlPolicy& policy);

struct WebGetOptions {
  std::uint64_t max_bytes = std::uint64_t{1024} * 1024;  // a larger body fails the fetch
  std::chrono::milliseconds timeout{60000};              // the whole exchange
  UrlPolicy policy;
  // Called once, when the answer's body starts, with its announced length.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Called for every piece of the body as it arrives, with its length.
  std::function<void(std::size_t)> on_chunk;
};

// GETs `url`, following redirects. Returns the body of a 2xx answer, or one
// text: the address check's reason, "HTTP <status>", "download larger than
// N bytes", "too many redirects", or curl's description of the failure.
Result<Bytes, std::string> web_get(std::string_view url, const WebGetOptions& options);

struct WebPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  UrlPolicy policy;
};

// POSTs once, without following redirects. Returns the answer's status (any
// status), or the address check's reason or curl's description of the failure.
Result<long, std::string> web_post(const WebPost& post);

}  // namespace tavilund
