/*
 * Makes one blocking libcurl transfer to a local port and turns its outcome into a yes or no.
 */
#include "platform/loopback_probe.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

#include <fmt/format.h>

namespace tavilund {
namespace {

struct ProbeHandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Drops the body: only the status matters.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

bool loopback_http_answers(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Initialised once, even when first calls coincide; a failure is kept, and every later call
  // returns false.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready || port == 0) return false;
  std::unique_ptr<CURL, ProbeHandleDeleter> h(curl_easy_init());
  if (!h) return false;
  const std::string url = fmt::format("http://127.0.0.1:{}/", port);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  // "*" bypasses proxies for every host, so an http_proxy variable cannot divert the request.
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "tavilund");
  // Without a callback curl would write the body to stdout. discard must report the full size,
  // since a smaller count makes the transfer fail.
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discard);
  if (curl_easy_perform(h.get()) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  // A 404 or 500 gets here too, as CURLOPT_FAILONERROR is not set.
  return status > 0;
}

}  // namespace tavilund
