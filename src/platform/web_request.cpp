/*
 * Runs each exchange on a fresh curl handle: check_url passes the address, new_handle sets the
 * common options, and the caller adds its own before performing. In web_get, a GetState travels
 * through curl to on_body, which filters by status, enforces the size limit and reports progress.
 * web_get then reads the flags left there before it looks at curl's result. web_post throws the
 * answer's body away and keeps the status.
 */
#include "platform/web_request.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace tavilund {
namespace {

constexpr int kMaxRedirects = 5;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// curl's global setup has to come before the first handle. The static makes it run once, even when
// two threads arrive together.
void ensure_curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // curl allocates the text and wants it back through curl_free, hence the copy into a
  // std::string.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string curl_failure(CURLcode code, const char* buffer) {
  // curl may leave the buffer empty, so callers must zero it beforehand for this test to work. A
  // timeout ends in "(curl error 28)".
  const std::string detail = buffer[0] != '\0' ? buffer : curl_easy_strerror(code);
  return fmt::format("{} (curl error {})", detail, static_cast<int>(code));
}

// The options every handle gets: the protocols the policy allows, no
// redirects of curl's own, verification on, no signals.
CurlHandle new_handle(const UrlPolicy& policy, std::chrono::milliseconds timeout, char* errors) {
  ensure_curl_ready();
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  // With "http" in the list curl would accept any http host; check_url is what narrows it to the
  // loopback address.
  const char* protocols = policy.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this, curl may use signals for name lookup timeouts, which does not suit a program
  // with several threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "tavilund");
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errors);
  return h;
}

// One hop's state, on web_get's stack. The handle and the options are borrowed and must live until
// curl_easy_perform returns.
struct GetState {
  CURL* handle = nullptr;
  const WebGetOptions* options = nullptr;
  Bytes body;
  bool started = false;
  bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status < 300; }

// Called from on_body and again by web_get, so the flag keeps on_start to one call. curl reports
// an unannounced length as -1, which is passed on as no value.
void start_body(GetState& s) {
  if (s.started) return;
  s.started = true;
  curl_off_t length = -1;
  curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (s.options->on_start) {
    s.options->on_start(length >= 0
                            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                            : std::nullopt);
  }
}

// curl takes any return value other than `n` as a failed write and ends the transfer; the oversize
// branches return 0 for that purpose.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<GetState*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return n;  // a redirect's or an error's body is not kept
  if (!s.started) {
    // An announced length over the limit ends the fetch before on_start is called or anything is
    // stored.
    curl_off_t length = -1;
    curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > s.options->max_bytes) {
      s.too_large = true;
      return 0;
    }
    start_body(s);
  }
  // The running total is needed too, since a length may not be announced. With a limit of 10 and 8
  // bytes held, 2 more fit, but 3 more end the fetch and are not stored.
  if (s.body.size() + n > s.options->max_bytes) {
    s.too_large = true;
    return 0;
  }
  s.body.insert(s.body.end(), data, data + n);
  if (s.options->on_chunk) s.options->on_chunk(n);
  return n;
}

}  // namespace

Status<std::string> check_url(std::string_view url, const UrlPolicy& policy) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string text(url);
  // With flags 0 curl does not guess a scheme, so "example.org/x" is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return err(std::string("not a valid address"));
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return err(std::string("not a valid address"));
  if (*scheme == "https") return kOk;
  if (policy.allow_loopback_http && *scheme == "http" && *host == "127.0.0.1") return kOk;
  return err(std::string("only https addresses are allowed"));
}

Result<Bytes, std::string> web_get(std::string_view url, const WebGetOptions& options) {
  std::string current(url);
  // Hop 0 is the original address and hops 1 to 5 are redirects, so at most six requests are sent.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    TAVI_TRY_VOID(check_url(current, options.policy));
    // Declared before the handle, which keeps a pointer to it, so that it is destroyed after the
    // handle.
    char errors[CURL_ERROR_SIZE] = {};
    CurlHandle h = new_handle(options.policy, options.timeout, errors);
    if (!h) return err(std::string("could not start a download"));
    GetState state;
    state.handle = h.get();
    state.options = &options;
    curl_easy_setopt(h.get(), CURLOPT_URL, current.c_str());
    curl_easy_setopt(h.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(h.get());
    // Tested before `code`, because the 0 returned by on_body also makes curl report a write
    // error, which would hide the real reason.
    if (state.too_large) {
      return err(fmt::format("download larger than {} bytes", options.max_bytes));
    }
    if (code != CURLE_OK) return err(curl_failure(code, errors));
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* next = nullptr;
      // curl resolves a relative Location against the current address. The text belongs to the
      // handle, so it is copied into `current` before this pass ends. A 3xx without a Location,
      // such as 304, becomes "HTTP 304".
      curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr) return err(fmt::format("HTTP {}", status));
      current = next;
      continue;
    }
    if (!is_success(status)) return err(fmt::format("HTTP {}", status));
    start_body(state);  // an empty body still starts (and ends) the download
    return std::move(state.body);
  }
  return err(std::string("too many redirects"));
}

Result<long, std::string> web_post(const WebPost& post) {
  TAVI_TRY_VOID(check_url(post.url, post.policy));
  char errors[CURL_ERROR_SIZE] = {};
  CurlHandle h = new_handle(post.policy, post.timeout, errors);
  if (!h) return err(std::string("could not start a request"));
  curl_slist* list = nullptr;
  for (const auto& [name, value] : post.headers) {
    list = curl_slist_append(list, fmt::format("{}: {}", name, value).c_str());
  }
  // A header name with no value removes curl's own Expect header, so a large body is not held back
  // waiting for a 100 answer.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  curl_easy_setopt(h.get(), CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
  // curl does not copy the body or the header list, so both must live through the perform call.
  // The explicit size lets the body contain NUL bytes.
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  // Without a write callback curl would print the answer to stdout. The plus sign turns the lambda
  // into the plain function pointer that a variadic call needs.
  curl_easy_setopt(
      h.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  const CURLcode code = curl_easy_perform(h.get());
  if (code != CURLE_OK) return err(curl_failure(code, errors));
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tavilund
