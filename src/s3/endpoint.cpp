/*
 * Takes an endpoint URL apart with libcurl's URL parser and builds request paths and URLs from the
 * result. parse_endpoint does the checking and encodes the base path; request_path adds the
 * encoded bucket and key to it. request_url then joins its arguments as they are, so they must
 * arrive encoded, and the path in the URL stays the one that is signed.
 */
#include "s3/endpoint.hpp"

#include <curl/curl.h>

#include <memory>

#include "s3/sigv4.hpp"

namespace tavilund {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string allocated by curl_url_get, which has to be released with curl_free; a null pointer
// is fine there.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// The part, or std::nullopt when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  CurlText text;
  if (curl_url_get(url, which, &text.p, flags) != CURLUE_OK || text.p == nullptr) {
    return std::nullopt;
  }
  return std::string(text.p);
}

// A host that names this machine's loopback interface, as the URL parser
// gives it (an IPv6 address in brackets).
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The prefix alone is not enough: a DNS name such as 127.0.0.1.example.com starts the same way
  // and may resolve to any machine. The loop below turns it down at its first letter.
  if (!host.starts_with("127.")) return false;
  // A dotted IPv4 address: digits and exactly three dots.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool has_control_characters(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

Result<Endpoint, std::string> parse_endpoint(std::string_view text) {
  if (has_control_characters(text)) return err(std::string("control character in endpoint"));
  Url url(curl_url());
  if (!url) return err(std::string("out of memory"));
  // curl needs a terminated string, which a string_view need not be. The check above has already
  // refused NUL bytes, so c_str() cannot cut the text short.
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return err(std::string("not an absolute URL"));
  }
  const std::optional<std::string> scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return err(std::string("not an http or https URL"));
  }
  const std::optional<std::string> host = part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return err(std::string("no host"));
  if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD)) {
    return err(std::string("user name or password in the endpoint"));
  }
  if (part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT)) {
    return err(std::string("query or fragment in the endpoint"));
  }
  // No default is asked for, so this holds a port only when the URL spells one out.
  const std::optional<std::string> port = part(url.get(), CURLUPART_PORT);
  // Decoded here because uri_encode encodes it again below: "/a%20b/" becomes "/a b" and then
  // "/a%20b". Left encoded, its '%' would be encoded a second time. A bare "/" ends up empty.
  std::string path = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();

  Endpoint out;
  out.origin = *scheme + "://" + *host;
  out.host_header = *host;
  if (port) {
    out.origin += ":" + *port;
    const bool is_default =
        (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
    if (!is_default) out.host_header += ":" + *port;
  }
  out.encoded_base = uri_encode(path, true);
  out.guarded_in_transit = *scheme == "https" || is_loopback_host(*host);
  return out;
}

std::string request_path(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  std::string path = endpoint.encoded_base;
  path.push_back('/');
  path += uri_encode(bucket, false);
  if (!key.empty()) {
    path.push_back('/');
    path += uri_encode(key, true);
  }
  return path;
}

std::string request_url(const Endpoint& endpoint, std::string_view encoded_path,
                        std::string_view canonical_query) {
  std::string url = endpoint.origin;
  url += encoded_path;
  if (!canonical_query.empty()) {
    url.push_back('?');
    url += canonical_query;
  }
  return url;
}

}  // namespace tavilund
