#include "s3/http_transport.hpp"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "lib/ascii.hpp"

namespace tavilund {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string_view kind_words(TransportCondition c) {
  switch (c) {
    case TransportCondition::Answered:
      return "answered";
    case TransportCondition::Timeout:
      return "timeout";
    case TransportCondition::ResolveFailed:
      return "dns error";
    case TransportCondition::ConnectFailed:
      return "connection error";
    case TransportCondition::TlsFailed:
      return "tls error";
    case TransportCondition::ConnectionBroken:
      return "io error";
    case TransportCondition::BodyBroken:
      return "body error";
    case TransportCondition::Malformed:
      return "response error";
    case TransportCondition::NotBuilt:
      return "request error";
    case TransportCondition::BodyFailed:
      return "body error";
    case TransportCondition::TooLarge:
      return "size error";
  }
  return "error";
}

// A body is collected in one allocation sized from the answer's
// Content-Length, up to this much; a body announced larger than that (no
// object of the workspace is) grows as it arrives.
constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{512} << 20;

// The value of a Content-Length header, or none when it is not one number.
std::optional<std::uint64_t> content_length(std::string_view value) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
    return std::nullopt;
  }
  return n;
}

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts an exchange's waiting against its WaitLimits. Every stretch without
// a byte moving is bounded by the stall limit. The total counts the
// stretches of waiting proper: from the start (connecting, the request's
// head) until the body begins to leave, from the body's last byte (or the
// head, without a body) until the answer's first byte, and a stretch that
// ends the exchange. Pauses while a body is moving are part of moving.
class WaitMeter {
 public:
  WaitMeter(WaitLimits limits, std::uint64_t upload_size, Steady::time_point start)
      : stall_(std::max(milliseconds(1), limits.stall)),
        total_(std::max(milliseconds(1), limits.total)),
        upload_size_(upload_size),
        last_motion_(start) {}

  // Bytes moved: `uploaded` of the request body so far, `answered` once the
  // answer's first byte has come.
  void moved(Steady::time_point now, std::uint64_t uploaded, bool answered) {
    if (waiting()) closed_ += now - last_motion_;
    last_motion_ = now;
    uploaded_ = std::max(uploaded_, uploaded);
    answered_ = answered_ || answered;
  }
  // The bytes still queued in the socket for sending: a queue that shrinks
  // is motion that the transfer counters (bytes handed to the socket) miss.
  void queued(Steady::time_point now, std::uint64_t bytes) {
    if (bytes < queued_) moved(now, uploaded_, answered_);
    queued_ = bytes;
  }
  bool draining() const { return queued_ > 0; }
  std::uint64_t uploaded() const { return uploaded_; }

  // The waiting so far; `ended` counts the stretch in progress whatever it is.
  Steady::duration waited(Steady::time_point now, bool ended) const {
    return closed_ + (waiting() || ended ? now - last_motion_ : Steady::duration::zero());
  }

  // When the exchange is abandoned unless a byte moves first.
  Steady::time_point deadline() const {
    if (!waiting()) return last_motion_ + stall_;
    const Steady::duration rest =
        std::max<Steady::duration>(Steady::duration::zero(), total_ - closed_);
    return last_motion_ + std::min<Steady::duration>(stall_, rest);
  }

  // Which limit ended the exchange at `now` (past the deadline).
  bool stalled(Steady::time_point now) const { return now - last_motion_ >= stall_; }
  milliseconds stall_limit() const { return stall_; }
  milliseconds total_limit() const { return total_; }

 private:
  bool waiting() const {
    return !answered_ && queued_ == 0 && (uploaded_ == 0 || uploaded_ >= upload_size_);
  }

  milliseconds stall_;
  milliseconds total_;
  std::uint64_t upload_size_;
  std::uint64_t uploaded_ = 0;
  std::uint64_t queued_ = 0;
  bool answered_ = false;
  Steady::time_point last_motion_;
  Steady::duration closed_{Steady::duration::zero()};
};

// State of one exchange, reached from curl's callbacks.
struct Exchange {
  explicit Exchange(WaitMeter& m) : meter(m) {}
  WaitMeter& meter;
  curl_off_t moved_bytes = 0;  // up and down, as the progress callback last saw them
  bool body_expected = false;  // a HEAD answer announces a length it never sends
  ByteView upload;
  std::uint64_t upload_size = 0;            // of `upload`, or of the pass's body
  std::unique_ptr<BodyPass> pass;           // the body made as it is sent, when there is one
  std::optional<std::string> body_failure;  // why the pass failed (the exchange was abandoned)
  std::uint64_t upload_pos = 0;
  HttpResponse response;
  long block_status = 0;          // status line of the header block being read
  bool headers_complete = false;  // a final (non-1xx) header block ended
  std::uint64_t max_body = kNoBodyLimit;
  bool too_large = false;                  // the body passed max_body: the exchange was stopped
  std::optional<std::uint64_t> announced;  // the final answer's Content-Length
  std::uint64_t received = 0;              // answer bytes (headers and body) taken in so far
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->meter.moved(Steady::now(), ex->meter.uploaded(), true);
  ex->received += n;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new header block (after a 1xx answer, or the first one).
    ex->response.headers.clear();
    ex->headers_complete = false;
    ex->block_status = 0;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long status = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      ex->block_status = status;
    }
    return n;
  }
  if (line.empty()) {
    if (ex->block_status >= 200) ex->headers_complete = true;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = to_ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (ex->body_expected && ex->block_status >= 200 && name == "content-length") {
    if (const auto length = content_length(value)) {
      ex->announced = *length;
      if (ex->block_status < 300 && *length > ex->max_body) {
        ex->too_large = true;
        return 0;  // stops the transfer before a byte of the body is read
      }
      ex->response.body.reserve(static_cast<std::size_t>(std::min(*length, kMaxBodyReserve)));
    }
  }
  ex->response.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->meter.moved(Steady::now(), ex->meter.uploaded(), true);
  ex->received += n;
  if (n > ex->max_body - ex->response.body.size()) {
    ex->too_large = true;
    return 0;  // stops the transfer: nothing past the limit is read
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(data);
  ex->response.body.insert(ex->response.body.end(), p, p + n);
  return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t room = size * count;
  if (ex->pass) {
    if (room == 0 || ex->upload_pos >= ex->upload_size) return 0;
    auto made = ex->pass->read(std::span<std::uint8_t>(
        reinterpret_cast<std::uint8_t*>(buffer),
        static_cast<std::size_t>(std::min<std::uint64_t>(room, ex->upload_size - ex->upload_pos))));
    if (!made.ok() || *made == 0) {
      // Abandoned here: the service never receives the body's last byte.
      ex->body_failure = made.ok() ? std::string("the body ended early") : std::move(made).error();
      return CURL_READFUNC_ABORT;
    }
    ex->upload_pos += *made;
    return *made;
  }
  const std::size_t left = ex->upload.size() - static_cast<std::size_t>(ex->upload_pos);
  const std::size_t n = std::min(room, left);
  if (n > 0) std::memcpy(buffer, ex->upload.data() + ex->upload_pos, n);
  ex->upload_pos += n;
  return n;
}

// Bytes sent count as motion as they leave (the read callback only fills
// curl's buffer).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  const curl_off_t moved = dlnow + ulnow;
  if (moved != ex->moved_bytes) {
    ex->moved_bytes = moved;
    ex->meter.moved(Steady::now(), static_cast<std::uint64_t>(std::max<curl_off_t>(0, ulnow)),
                    dlnow > 0);
  }
  return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* slot = static_cast<curl_socket_t*>(user);
  const curl_socket_t fd =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd >= 0) *slot = fd;
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int on_close_socket(void* user, curl_socket_t fd) {
  auto* slot = static_cast<curl_socket_t*>(user);
  if (*slot == fd) *slot = CURL_SOCKET_BAD;
  return ::close(fd);
}

// A body is sent once: once any of it went to curl, no rewind is allowed.
// curl rewinds to send a request again, unasked, on a fresh connection when a
// reused one dies before the answer's first byte, although the service may
// have carried the first one out; refused, that is a ConnectionBroken
// failure, and the caller's own retry (which can tell a write that landed
// from one that did not, or writes each attempt to a key of its own) decides.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > ex->upload_size ||
      ex->upload_pos > 0 || (ex->pass && offset != 0)) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  ex->upload_pos = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

}  // namespace

TransportCondition condition_for_curl_code(int curl_code, bool headers_arrived) {
  const auto code = static_cast<CURLcode>(curl_code);
  if (code == CURLE_OK) return TransportCondition::Answered;
  if (headers_arrived) return TransportCondition::BodyBroken;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportCondition::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportCondition::ResolveFailed;
    case CURLE_COULDNT_CONNECT:
      return TransportCondition::ConnectFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return TransportCondition::TlsFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return TransportCondition::ConnectionBroken;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportCondition::Malformed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return TransportCondition::NotBuilt;
    default:
      return TransportCondition::ConnectionBroken;
  }
}

const std::string* HttpResponse::find_header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

struct HttpTransport::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  // A transfer handle with the multi handle that drives it; the multi keeps
  // the handle's connections between requests. `socket` is the connection
  // socket opened last for them (curl opens and closes sockets through our
  // callbacks), so that its send queue can be watched.
  struct Pooled {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::unique_ptr<curl_socket_t> socket;
  };
  mutable std::mutex pool_mutex;
  mutable std::vector<Pooled> idle;
  mutable std::atomic<std::uint64_t> transfers{0};
  mutable std::atomic<std::uint64_t> new_connections{0};

  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_cb(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // A pair from the pool, or a new one; {nullptr, nullptr} when curl cannot
  // make one.
  Pooled acquire() const {
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!idle.empty()) {
        Pooled p = std::move(idle.back());
        idle.pop_back();
        return p;
      }
    }
    Pooled p{curl_easy_init(), curl_multi_init(), std::make_unique<curl_socket_t>(CURL_SOCKET_BAD)};
    if (p.easy == nullptr || p.multi == nullptr) {
      destroy(p);
      return Pooled{};
    }
    return p;
  }
  void release(Pooled p) const {
    std::lock_guard<std::mutex> lock(pool_mutex);
    idle.push_back(std::move(p));
  }
  // The slot goes last: closing the multi's connections still writes to it.
  static void destroy(Pooled& p) {
    if (p.multi != nullptr) curl_multi_cleanup(p.multi);
    if (p.easy != nullptr) curl_easy_cleanup(p.easy);
    p.socket.reset();
  }
};

HttpTransport::HttpTransport() : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    // Connections themselves stay per handle: libcurl does not support sharing
    // its connection cache between concurrent threads.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpTransport::~HttpTransport() {
  for (Impl::Pooled& p : impl_->idle) Impl::destroy(p);
  impl_->idle.clear();
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

TransportStats HttpTransport::stats() const {
  return TransportStats{impl_->transfers.load(), impl_->new_connections.load()};
}

namespace {

struct Ran {
  CURLcode code = CURLE_OK;
  bool timed_out = false;  // the wait limits ended it (code is then meaningless)
};

// Bytes queued in the socket and not yet taken by the peer (0 when there is
// no socket yet or the system cannot tell).
std::uint64_t queued_bytes(curl_socket_t sock) {
  if (sock == CURL_SOCKET_BAD) return 0;
  int queued = 0;
  if (::ioctl(sock, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::uint64_t>(queued);
}

// Acknowledges what the connection `sock` has received at once, instead
// of after the delayed-ACK timer (40 ms and more). A service that sends an
// answer's headers and its body in two writes, with Nagle's algorithm on,
// holds the body until the headers are acknowledged: without this, every
// small answer with a body would wait for that timer. Linux falls back to
// delaying its ACKs as a conversation goes back and forth, so this is done
// again after every read.
void acknowledge_now(curl_socket_t sock) {
  if (sock == CURL_SOCKET_BAD) return;
  const int on = 1;
  (void)::setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Drives one transfer on `multi` until curl finishes it or the meter's
// deadline passes with nothing moving.
Ran drive(CURLM* multi, CURL* easy, const curl_socket_t& sock, WaitMeter& meter,
          const Exchange& ex) {
  std::uint64_t acknowledged = 0;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return Ran{CURLE_OUT_OF_MEMORY, false};
    if (ex.received != acknowledged) {
      acknowledged = ex.received;
      acknowledge_now(sock);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return Ran{msg->data.result, false};
    }
    if (running == 0) return Ran{CURLE_GOT_NOTHING, false};  // ended without a result: kept total
    const Steady::time_point now = Steady::now();
    meter.queued(now, queued_bytes(sock));
    const Steady::time_point deadline = meter.deadline();
    if (now >= deadline) return Ran{CURLE_OK, true};
    auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    // A draining queue wakes nothing: look at it again a few times a stall.
    if (meter.draining()) left = std::min<long long>(left, (meter.stall_limit() / 20).count());
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      return Ran{CURLE_OUT_OF_MEMORY, false};
    }
  }
}

milliseconds whole_ms(Steady::duration d) { return std::chrono::duration_cast<milliseconds>(d); }

}  // namespace

namespace {

TransportFailure not_built(std::string description) {
  TransportFailure f;
  f.condition = TransportCondition::NotBuilt;
  f.description = std::move(description);
  return f;
}

}  // namespace

Result<HttpResponse, TransportFailure> HttpTransport::perform(const HttpRequest& request) const {
  Impl::Pooled taken = impl_->acquire();
  if (taken.easy == nullptr) {
    return err(not_built("request error: could not create a transfer handle"));
  }
  struct Releaser {
    const Impl* impl;
    Impl::Pooled pooled;
    // Back to the pool without pointers into this call's buffers (the
    // connections stay alive in the multi handle).
    ~Releaser() {
      curl_easy_reset(pooled.easy);
      impl->release(std::move(pooled));
    }
  } releaser{impl_.get(), std::move(taken)};
  const Impl::Pooled& pooled = releaser.pooled;
  CURL* h = pooled.easy;

  curl_easy_reset(h);
  const bool sends_body = request.method == "PUT";
  const bool streams = sends_body && request.source != nullptr;
  const std::uint64_t upload_size =
      streams ? request.source->size() : (sends_body ? request.body.size() : 0);
  WaitMeter meter(request.wait, upload_size, Steady::now());
  Exchange ex(meter);
  ex.body_expected = request.method != "HEAD";
  ex.upload = request.body;
  ex.upload_size = upload_size;
  ex.max_body = request.max_body;
  if (streams) {
    auto pass = request.source->open();
    if (!pass.ok()) {
      // Nothing was sent.
      TransportFailure f;
      f.condition = TransportCondition::BodyFailed;
      f.description = one_line("body error: " + std::move(pass).error());
      return err(std::move(f));
    }
    ex.pass = std::move(pass).value();
  }
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  Slist headers;
  bool built = append(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's form for a header sent with an empty value.
    built = built && append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // Connecting is all waiting: curl's own connect limit is the meter's.
  const long connect_ms =
      static_cast<long>(std::min(meter.stall_limit(), meter.total_limit()).count());

  int rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf.data());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(pooled.socket.get()));
  set(CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(pooled.socket.get()));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&ex));
  if (impl_->share != nullptr) set(CURLOPT_SHARE, impl_->share);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&ex));
    set(CURLOPT_SEEKFUNCTION, &on_seek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&ex));
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_size));
  }
  const std::string method(request.method);  // curl keeps a pointer: alive until the end
  if (request.method != "GET" && request.method != "HEAD" && request.method != "PUT") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (rc != CURLE_OK || !built) {
    return err(not_built(fmt::format("request error: {} (curl error {})",
                                     curl_easy_strerror(static_cast<CURLcode>(rc)), rc)));
  }

  if (curl_multi_add_handle(pooled.multi, h) != CURLM_OK) {
    return err(not_built("request error: could not start the transfer"));
  }
  const Ran ran = drive(pooled.multi, h, *pooled.socket, meter, ex);
  const Steady::time_point ended = Steady::now();
  // An unfinished transfer's connection is closed here, never reused.
  curl_multi_remove_handle(pooled.multi, h);
  impl_->transfers.fetch_add(1, std::memory_order_relaxed);
  long connects = 0;
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
    impl_->new_connections.fetch_add(static_cast<std::uint64_t>(connects),
                                     std::memory_order_relaxed);
  }
  const milliseconds waited = whole_ms(meter.waited(ended, ran.timed_out));

  if (!ran.timed_out && ran.code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = status;
    ex.response.waited = waited;
    return std::move(ex.response);
  }
  TransportFailure failure;
  failure.waited = waited;
  if (ran.timed_out) {
    failure.condition =
        ex.headers_complete ? TransportCondition::BodyBroken : TransportCondition::Timeout;
    failure.description =
        meter.stalled(ended)
            ? fmt::format("timeout: no data moved for {} ms", meter.stall_limit().count())
            : fmt::format("timeout: waited {} ms in all for data to move",
                          meter.total_limit().count());
  } else if (ex.body_failure) {
    failure.condition = TransportCondition::BodyFailed;
    failure.description = one_line("body error: " + *ex.body_failure);
  } else if (ex.too_large) {
    failure.condition = TransportCondition::TooLarge;
    failure.announced_length = ex.announced;
    failure.description =
        fmt::format("size error: the answer's body is larger than {} bytes", request.max_body);
  } else {
    failure.condition = condition_for_curl_code(ran.code, ex.headers_complete);
    const char* detail = errbuf[0] != '\0' ? errbuf.data() : curl_easy_strerror(ran.code);
    failure.description =
        one_line(fmt::format("{}: {} (curl error {})", kind_words(failure.condition),
                             one_line(detail), static_cast<int>(ran.code)));
  }
  if (ex.headers_complete) {
    failure.partial = std::move(ex.response);
    failure.partial.status = ex.block_status;
    failure.partial.waited = waited;
  }
  return err(std::move(failure));
}

}  // namespace tavilund
