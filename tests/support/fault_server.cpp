/*
 * Runs a small HTTP/1.1 server on loopback whose answers a test chooses, including late, cut-off
 * and missing ones. The acceptor thread gives every accepted socket to a thread of its own, which
 * loops through reading a request, recording it, waiting while the server is held, choosing the
 * answer and sending it. These threads share one State, whose changing fields are guarded by its
 * mutex, and one eventfd that interrupts their socket waits and pauses when the server stops. The
 * pass-through function stands apart: it opens its own blocking connection to another server and
 * turns the reply into an answer a handler can return.
 */
#include "support/fault_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "lib/log.hpp"

namespace tavilund::testing {
namespace {

// 1 MiB (1,048,576 bytes). It bounds a single line and the sum of a request's head lines; bodies
// are not held to it.
constexpr std::size_t kMaxHeadBytes = 1 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs only. The result is a view into the caller's text, so that text must
// outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A status not listed still gives a well-formed status line: 418 is sent as "HTTP/1.1 418 Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Statuses whose answers never carry a body.
bool bodiless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Reads an unsigned number in base 10 or 16, with blanks around it allowed; a sign, a "0x" prefix
// or any other character gives nullopt. "1a" in base 16 gives 1 * 16 + 10 = 26.
std::optional<std::size_t> parse_size(std::string_view s, int base) {
  s = trim(s);
  // Fifteen hex digits are 60 bits, so the sum below cannot overflow a 64-bit size_t.
  if (s.empty() || s.size() > 15) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * static_cast<std::size_t>(base) + static_cast<std::size_t>(d);
  }
  return v;
}

// Closed also stands for a socket error or a malformed request: serve() ends the connection on
// anything but Ok, so the two need no telling apart.
enum class ReadResult { Ok, Closed, Stopped };

// One accepted connection: a non-blocking socket read into a buffer, every
// wait also watching the server's stop event.
class Connection {
 public:
  // `pace`: bytes per second in each direction, 0 for no limit.
  Connection(int fd, int wake_fd, std::size_t pace) : fd_(fd), wake_fd_(wake_fd), pace_(pace) {}
  // The connection owns fd_, and closing it here is how each return from serve() hangs up.
  // wake_fd_ is only borrowed from State and must stay open longer.
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for more bytes (or `timeout_ms`, -1 = forever). Ok when bytes were
  // added (or the timeout passed), Closed on end of file or error, Stopped
  // when the server stops.
  ReadResult fill(int timeout_ms = -1) {
    while (true) {
      // Both descriptors are polled together so that a silent client cannot keep the thread from
      // stopping. The stop event is looked at first and wins even when data is waiting.
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(p, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ReadResult::Closed;
      if (p[1].revents != 0) return ReadResult::Stopped;
      if (ready == 0) return ReadResult::Ok;
      char chunk[16384];
      // Reads no more than one paced piece at a time; the rest stays in the kernel's buffers,
      // which is what makes the peer feel the pace.
      const ssize_t n = ::recv(fd_, chunk, paced_chunk(sizeof chunk), 0);
      // The socket is non-blocking, so a recv with nothing to give after poll reported it ready
      // goes back to waiting instead of ending the connection.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return ReadResult::Closed;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      if (!keep_pace(static_cast<std::size_t>(n))) return ReadResult::Stopped;
      return ReadResult::Ok;
    }
  }

  // A line ending in CRLF (returned without it), taken from the buffer.
  ReadResult read_line(std::string& line, std::size_t limit) {
    while (true) {
      // Looks in the buffer before reading: one fill() may have brought in several lines, or even
      // the start of the next request, and what is not taken here stays for the next call.
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return ReadResult::Ok;
      }
      // Checked only while no line end has been found, so the buffer can pass the limit by up to
      // one chunk before the connection is given up.
      if (buffer_.size() > limit) return ReadResult::Closed;
      if (auto r = fill(); r != ReadResult::Ok) return r;
    }
  }

  // Appends to `out` rather than replacing it, so that read_request() can gather a body from
  // several chunks or from the two parts around a step. With n = 0 it returns Ok without touching
  // the socket.
  ReadResult read_exact(std::size_t n, std::string& out) {
    while (buffer_.size() < n) {
      if (auto r = fill(); r != ReadResult::Ok) return r;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return ReadResult::Ok;
  }

  // Sends everything; false when the peer went away or the server stops.
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // by default kill the whole test process.
      const ssize_t n = ::send(fd_, data.data(), paced_chunk(data.size()), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        if (!keep_pace(static_cast<std::size_t>(n))) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The send buffer is full: wait for room or for the stop event. An error on the socket
        // also wakes this poll, and the next send then reports it.
        pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
        if (p[1].revents != 0) return false;
        continue;
      }
      return false;
    }
    return true;
  }

  // Sleeps `ms` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds ms) {
    // A fixed deadline, not a repeated `ms`, so that a wait interrupted by a signal goes on for
    // the time left only.
    const auto deadline = std::chrono::steady_clock::now() + ms;
    while (true) {
      // Rounded up: a pause never ends before its deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) return true;
      pollfd p{wake_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      // Only the stop event is polled here, so a positive result means the server stops. Zero or
      // an interruption loops round to measure the time left again.
      if (ready > 0) return false;
    }
  }

  // Starts the pace anew: each request read and each answer sent moves at
  // the pace from its own first byte, so that a transfer that ran late (the
  // server's thread was kept waiting on a loaded machine) lends no time to
  // the next one on the same connection.
  void restart_pace() { paced_bytes_ = 0; }

  // A step to run part of the way through a body: given the body's length,
  // the bytes after which it runs and the step, or none.
  using BodyStepTaker =
      std::function<std::optional<std::pair<std::size_t, std::function<void()>>>(std::size_t)>;

  // Reads one request. Ok with `req` filled; Closed on end of file or a
  // malformed request; Stopped when the server stops.
  ReadResult read_request(RecordedRequest& req, bool& keep_alive,
                          const BodyStepTaker& take_step = {}) {
    std::string line;
    do {  // tolerate empty lines between requests
      if (auto r = read_line(line, kMaxHeadBytes); r != ReadResult::Ok) return r;
    } while (line.empty());
    const auto sp1 = line.find(' ');
    // A missing first space carries npos over, so one test below catches both cases. "GET /a?x=1
    // HTTP/1.1" gives method GET, path "/a", query "x=1" and version "HTTP/1.1".
    const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return ReadResult::Closed;
    req.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    const auto q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);

    std::size_t head_bytes = line.size();
    while (true) {
      if (auto r = read_line(line, kMaxHeadBytes); r != ReadResult::Ok) return r;
      if (line.empty()) break;
      head_bytes += line.size();
      if (head_bytes > kMaxHeadBytes) return ReadResult::Closed;
      const auto colon = line.find(':');
      if (colon == std::string::npos) return ReadResult::Closed;
      // Names are stored in lower case because RecordedRequest::header() lowers only the name it
      // is asked for. Repeated headers are all kept, in order.
      req.headers.emplace_back(lower(trim(std::string_view(line).substr(0, colon))),
                               std::string(trim(std::string_view(line).substr(colon + 1))));
    }

    const std::string connection = lower(req.header("connection"));
    // HTTP/1.1 connections stay open unless the client says "close"; with any other version they
    // close unless it says "keep-alive".
    keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                       : connection.find("keep-alive") != std::string::npos;

    // Must come before the body is read: a client that sent this header may hold its body back
    // until the 100 arrives, and both sides would wait.
    if (lower(req.header("expect")) == "100-continue" && version == "HTTP/1.1") {
      if (!send_all("HTTP/1.1 100 Continue\r\n\r\n")) return ReadResult::Closed;
    }

    if (lower(req.header("transfer-encoding")).find("chunked") != std::string::npos) {
      while (true) {
        if (auto r = read_line(line, kMaxHeadBytes); r != ReadResult::Ok) return r;
        // Anything after a ';' is a chunk extension and is dropped: "1a;x=y" is read as 26 bytes.
        // Without a ';' the whole line is taken.
        const auto size = parse_size(std::string_view(line).substr(0, line.find(';')), 16);
        if (!size) return ReadResult::Closed;
        if (*size == 0) break;
        if (auto r = read_exact(*size, req.body); r != ReadResult::Ok) return r;
        // The two bytes after a chunk's data must be CRLF. They are read apart so that they never
        // enter the recorded body.
        std::string crlf;
        if (auto r = read_exact(2, crlf); r != ReadResult::Ok) return r;
        if (crlf != "\r\n") return ReadResult::Closed;
      }
      do {  // trailers, up to the empty line
        if (auto r = read_line(line, kMaxHeadBytes); r != ReadResult::Ok) return r;
      } while (!line.empty());
    } else if (const std::string length = req.header("content-length"); !length.empty()) {
      const auto size = parse_size(length, 10);
      if (!size) return ReadResult::Closed;
      std::size_t first = *size;
      // Asked once the length is known and before any body byte is taken. For a body of 100 bytes
      // and a step after 40, 40 bytes are taken, the step runs, then the other 60 follow. Chunked
      // bodies do not come this way.
      auto step = take_step ? take_step(*size) : std::nullopt;
      if (step) first = step->first;
      if (auto r = read_exact(first, req.body); r != ReadResult::Ok) return r;
      if (step) {
        step->second();
        if (auto r = read_exact(*size - first, req.body); r != ReadResult::Ok) return r;
      }
    }
    return ReadResult::Ok;
  }

 private:
  // With pacing, bytes move in pieces of a fiftieth of a second's worth.
  std::size_t paced_chunk(std::size_t wanted) const {
    if (pace_ == 0) return wanted;
    // At 1000 bytes a second a piece is 20 bytes. A pace below 50 divides to 0, and the lower
    // bound of 1 keeps recv and send from being asked for nothing.
    return std::max<std::size_t>(1, std::min(wanted, pace_ / 50));
  }
  // After `n` bytes moved: sleeps until they fit the pace. False when the
  // server stops meanwhile.
  bool keep_pace(std::size_t n) {
    if (pace_ == 0) return true;
    // The clock starts when the first piece has moved, not when the connection opened, so idle
    // time before a request earns no credit.
    if (paced_bytes_ == 0) paced_since_ = std::chrono::steady_clock::now();
    paced_bytes_ += n;
    // Measured from the first byte's time over the running total, so that rounding and late wakes
    // do not add up. At 1000 bytes a second, 20 bytes are due after 20 ms and 40 after 40 ms.
    const auto due = paced_since_ + std::chrono::microseconds(paced_bytes_ * 1'000'000 / pace_);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return left.count() <= 0 || pause(left);
  }

  int fd_;
  int wake_fd_;
  std::size_t pace_;
  std::size_t paced_bytes_ = 0;
  std::chrono::steady_clock::time_point paced_since_;
  std::string buffer_;
};

// `content_length` is the full body's size even when less will be sent, which lets a client notice
// a cut-off body.
std::string response_head(const FaultResponse& r, std::size_t content_length) {
  std::string head =
      "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : r.headers) {
    // A chunked answer's body carries its own framing.
    if (lower(name) == "content-length" || lower(name) == "transfer-encoding") has_length = true;
    head += name + ": " + value + "\r\n";
  }
  if (!has_length && !bodiless(r.status))
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "\r\n";
  return head;
}

// Lets an answer end the connection even when the client asked to keep it; serve() checks this
// after sending.
bool answer_closes(const FaultResponse& r) {
  for (const auto& [name, value] : r.headers) {
    if (lower(name) == "connection" && lower(value).find("close") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return "";
}

// The socket blocks and does not watch any server's stop event, so the call lasts until the
// upstream closes or fails. Every failure before a status is read gives the 502.
FaultResponse forward_request(const RecordedRequest& request, const std::string& upstream) {
  FaultResponse bad_gateway;
  bad_gateway.status = 502;
  const std::string prefix = "http://";
  const auto colon = upstream.rfind(':');
  if (upstream.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
    return bad_gateway;
  }
  const std::string host = upstream.substr(prefix.size(), colon - prefix.size());
  const auto port = parse_size(std::string_view(upstream).substr(colon + 1), 10);
  if (!port || *port > 65535) return bad_gateway;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return bad_gateway;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(*port));
  // inet_pton takes a numeric IPv4 address only; a host name such as "localhost" ends in the 502.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return bad_gateway;
  }

  std::string out = request.method + " " + request.path;
  if (!request.query.empty()) out += "?" + request.query;
  out += " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) {
    // These describe the client's own connection. The body is already de-chunked, so its length is
    // stated anew below, and an Expect passed on could bring a 100 answer that the parsing below
    // would take for the final one.
    if (name == "content-length" || name == "transfer-encoding" || name == "connection" ||
        name == "expect") {
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += request.body;
  for (std::string_view rest = out; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return bad_gateway;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  // The answer ends where the upstream closes (we asked it to).
  std::string in;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);

  const auto head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return bad_gateway;
  FaultResponse r;
  std::string_view head = std::string_view(in).substr(0, head_end);
  const auto first_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, first_end);
  const auto sp = status_line.find(' ');
  if (sp == std::string_view::npos) return bad_gateway;
  // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
  const auto status = parse_size(status_line.substr(sp + 1, 3), 10);
  if (!status) return bad_gateway;
  r.status = static_cast<int>(*status);
  bool chunked = false;
  std::string content_length;
  head = first_end == std::string_view::npos ? std::string_view() : head.substr(first_end + 2);
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    const auto c = line.find(':');
    if (c == std::string_view::npos) continue;
    const std::string name = lower(trim(line.substr(0, c)));
    const std::string value(trim(line.substr(c + 1)));
    // Framing headers are not copied: the body is unpacked below, and response_head() states its
    // new length. A copied Transfer-Encoding would announce chunks that are no longer there.
    if (name == "transfer-encoding") {
      chunked = lower(value).find("chunked") != std::string::npos;
      continue;
    }
    if (name == "connection") continue;
    if (name == "content-length") {
      content_length = value;
      continue;
    }
    r.headers.emplace_back(name, value);
  }
  std::string body = in.substr(head_end + 4);
  if (chunked) {
    std::string plain;
    std::size_t at = 0;
    while (true) {
      const auto line_end = body.find("\r\n", at);
      if (line_end == std::string::npos) break;
      const auto size = parse_size(std::string_view(body).substr(at, line_end - at), 16);
      if (!size || *size == 0) break;
      plain.append(body, line_end + 2, *size);
      // Skips the size line's CRLF, the data and the CRLF after it. In "5\r\nhello\r\n0\r\n\r\n"
      // the size line ends at 1, so the next one starts at 1 + 2 + 5 + 2 = 10, where the 0 ends
      // the loop.
      at = line_end + 2 + *size + 2;
    }
    body = std::move(plain);
  }
  // A HEAD answer announces the object's length without a body: keep it.
  if (request.method == "HEAD" && !content_length.empty()) {
    // With this header present response_head() adds none of its own; otherwise it would announce
    // 0, the size of the empty body.
    r.headers.emplace_back("Content-Length", content_length);
  }
  r.body = std::move(body);
  return r;
}

// The descriptors, port and pace are set before the acceptor starts and only read while threads
// run, so they need no lock. The fields from `stopping` to `accepted`, and the body step, are read
// and written under `mu`.
struct FaultServer::State {
  int listen_fd = -1;
  int wake_fd = -1;  // an eventfd written once when the server stops
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable cv;  // hold released or stopping
  bool stopping = false;
  bool held = false;
  Handler handler;  // when set, answers everything
  std::vector<FaultResponse> script;
  FaultResponse fallback;
  std::size_t scripted = 0;  // requests answered from the script so far
  std::vector<RecordedRequest> requests;
  std::size_t accepted = 0;
  std::size_t pace = 0;  // bytes per second of every connection; 0: no limit
  std::size_t body_step_after = 0;
  std::function<void()> body_step;  // taken by the first body longer than body_step_after

  struct Conn {
    std::thread thread;
    // Set by the thread as its last act, so that the acceptor can join it with next to no wait.
    // Shared, so the thread does not depend on where the list keeps its entry.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Conn> conns;  // touched by the acceptor only, and by the destructor after it ends

  void accept_loop();
  void serve(int fd, std::size_t paced);
  FaultResponse choose(const RecordedRequest& req, std::size_t index);
};

FaultResponse FaultServer::State::choose(const RecordedRequest& req, std::size_t index) {
  Handler h;
  {
    std::lock_guard lock(mu);
    if (!handler) {
      // Counts on past the script's end: with two answers the third request gets n = 2 and so the
      // fallback. This is not `index`, which counts from the server's start while this restarts
      // with each script().
      const std::size_t n = scripted++;
      return n < script.size() ? script[n] : fallback;
    }
    // Copied so that it runs without the lock: a handler may then call the server's own functions,
    // and several connections can be in handlers at once.
    h = handler;
  }
  try {
    // An exception leaving a connection thread would terminate the process, so it becomes a 500
    // that the client under test sees.
    return h(req, index);
  } catch (const std::exception&) {
    log_line("fault server: the test's handler threw; answering 500");
  } catch (...) {
    log_line("fault server: the test's handler threw; answering 500");
  }
  FaultResponse failed;
  failed.status = 500;
  return failed;
}

void FaultServer::State::serve(int fd, std::size_t paced) {
  Connection conn(fd, wake_fd, paced);
  while (true) {
    RecordedRequest req;
    bool keep_alive = true;
    conn.restart_pace();
    const auto take_step =
        [this](std::size_t size) -> std::optional<std::pair<std::size_t, std::function<void()>>> {
      std::lock_guard lock(mu);
      // A body of exactly `body_step_after` bytes does not take the step. Taking it empties the
      // field under the lock, so two connections cannot both run it, and it then runs unlocked.
      if (!body_step || size <= body_step_after) return std::nullopt;
      return std::make_pair(body_step_after, std::exchange(body_step, nullptr));
    };
    if (conn.read_request(req, keep_alive, take_step) != ReadResult::Ok) return;
    const bool head_request = req.method == "HEAD";
    std::size_t index;
    {
      std::unique_lock lock(mu);
      index = requests.size();
      // Recorded before the wait, so that a test can see in requests() that a held request has
      // arrived. Index and entry are set under one lock and so stay matched.
      requests.push_back(req);
      cv.wait(lock, [&] { return !held || stopping; });
      if (stopping) return;
    }
    // Chosen only after the hold ends: a script or handler set while the request was held decides
    // its answer.
    const FaultResponse r = choose(req, index);
    conn.restart_pace();
    switch (r.mode) {
      case FaultResponse::Mode::NeverAnswer:
        // Silent until the client gives up or the server stops; whatever the
        // client sends meanwhile is read and dropped.
        while (conn.fill() == ReadResult::Ok) {
        }
        return;
      case FaultResponse::Mode::CloseWithoutAnswer:
        return;
      case FaultResponse::Mode::CutBody:
      case FaultResponse::Mode::StallBody: {
        // A body of 100 bytes with cut_after 30 announces 100 and sends 30. A cut beyond the end
        // sends the whole body and still closes or stalls.
        const std::size_t cut = std::min(r.cut_after, r.body.size());
        std::string out = response_head(r, r.body.size());
        if (!head_request) out.append(r.body, 0, cut);
        if (!conn.send_all(out)) return;
        if (r.mode == FaultResponse::Mode::StallBody) {
          while (conn.fill() == ReadResult::Ok) {
          }
        }
        return;
      }
      case FaultResponse::Mode::Delay:
        if (!conn.pause(r.delay)) return;
        [[fallthrough]];
      case FaultResponse::Mode::Normal: {
        std::string out = response_head(r, r.body.size());
        if (!head_request && !bodiless(r.status)) out += r.body;
        if (!conn.send_all(out)) return;
        break;
      }
    }
    if (!keep_alive || answer_closes(r)) return;
  }
}

void FaultServer::State::accept_loop() {
  while (true) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || p[1].revents != 0) return;
    // The accepted socket is made non-blocking because Connection relies on EAGAIN to get back to
    // its poll and watch the stop event.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, say: do not spin while the backlog stays readable.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::size_t paced = pace;
    {
      std::lock_guard lock(mu);
      ++accepted;
    }
    // Join the connections that have ended, so that threads do not pile up.
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    // A fresh flag for each connection, held by both the list entry and the thread.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      conns.push_back({std::thread([this, fd, done, paced] {
                         serve(fd, paced);
                         done->store(true);
                       }),
                       done});
    } catch (const std::exception&) {
      log_line("fault server: cannot start a connection thread");
      ::close(fd);
    }
  }
}

// Everything the threads read is set up before the acceptor starts on the last line. Nothing after
// that may fail, as the destructor would not run to join it.
FaultServer::FaultServer(std::size_t pace_bytes_per_second) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.pace = pace_bytes_per_second;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.pace != 0 && s.listen_fd >= 0) {
    // Set before listen(), so that accepted connections advertise a small
    // window from their first segment on.
    const int small = 16 * 1024;
    ::setsockopt(s.listen_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(s.listen_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  s.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free one; getsockname() below reads back which, so servers in
  // parallel tests do not collide.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s.listen_fd < 0 || s.wake_fd < 0 ||
      ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, SOMAXCONN) != 0 ||
      ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    log_line("fault server: cannot listen on 127.0.0.1");
    std::abort();
  }
  s.port = ntohs(addr.sin_port);
  // The reference stays good because State lives on the heap and the destructor joins this thread
  // before freeing it.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

FaultServer::~FaultServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    // Set under the lock: otherwise a held connection could test the flag, miss the notify and
    // then sleep for good.
    s.stopping = true;
  }
  s.cv.notify_all();
  // Nobody reads the eventfd, so after this one write it stays readable and wakes every poll,
  // including those that begin later.
  const std::uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
  // The acceptor goes first, since only then does `conns` stop changing. The descriptors are
  // closed last, when no thread can still poll them. A handler or step still running is waited
  // for.
  s.acceptor.join();
  for (auto& c : s.conns) c.thread.join();
  ::close(s.listen_fd);
  ::close(s.wake_fd);
}

std::string FaultServer::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

int FaultServer::port() const { return state_->port; }

// The script stays stored but choose() looks at the handler first; setting an empty handler makes
// the script answer again from where it had got to.
void FaultServer::set_handler(Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
}

void FaultServer::script(std::vector<FaultResponse> answers, FaultResponse fallback) {
  std::lock_guard lock(state_->mu);
  state_->handler = nullptr;
  state_->script = std::move(answers);
  state_->fallback = std::move(fallback);
  state_->scripted = 0;
}

// A copy made under the lock, so the caller can read it while connections go on adding requests.
std::vector<RecordedRequest> FaultServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// Counts a connection as soon as it is accepted, even if it never sends a request.
std::size_t FaultServer::connections_accepted() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

void FaultServer::hold(bool on) {
  {
    std::lock_guard lock(state_->mu);
    state_->held = on;
  }
  state_->cv.notify_all();
}

// Replaces a step that has not run yet; an empty one cancels it. A body whose reading has already
// begun is not affected.
void FaultServer::step_in_body(std::size_t after, std::function<void()> step) {
  std::lock_guard lock(state_->mu);
  state_->body_step_after = after;
  state_->body_step = std::move(step);
}

}  // namespace tavilund::testing
