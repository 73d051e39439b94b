// A tiny HTTP/1.1 server for tests that need what no real service does on
// demand: chosen statuses and bodies for the n-th request, connections that
// are accepted and never answered, cut-off bodies, closes without an answer,
// delays. It records every request it reads.
//
// Listens on 127.0.0.1 on a free port; one thread accepts, one thread serves
// each connection (keep-alive supported; Content-Length and chunked request
// bodies; "Expect: 100-continue" is answered with 100 Continue).
//
// Thread-safety: every member function may be called from any thread while
// the server runs. The handler is called on connection threads, possibly
// concurrently, so it must be thread-safe itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavilund::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent (not decoded), without the query
  std::string query;  // without '?'; "" when absent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;  // de-chunked when the request was chunked

  // The first header of that name (case-insensitive); "" when absent.
  std::string header(std::string_view name) const;
};

struct FaultResponse {
  enum class Mode {
    Normal,              // answer status/headers/body
    NeverAnswer,         // read the request, then never answer (until the server stops)
    CutBody,             // send headers and cut_after bytes of body, then close
    StallBody,           // send headers and cut_after bytes of body, then nothing more
                         // (the connection stays open until the client goes)
    CloseWithoutAnswer,  // read the request, then close without a byte
    Delay,               // wait `delay`, then answer as Normal
  };
  Mode mode = Mode::Normal;
  int status = 200;
  // Content-Length (of the whole body) is added unless it or a
  // Transfer-Encoding is given here (a chunked body is then sent as given,
  // framing included), and never for 1xx, 204 and 304, which carry no body. A HEAD request gets the
  // headers only. "Connection: close" here closes after the answer.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // Delay: wait this long before answering
  std::size_t cut_after = 0;           // CutBody, StallBody: bytes of body sent before the
                                       // connection closes or falls silent (Content-Length
                                       // still announces the full body)
};

// A plain answer of `status` with `body` and `headers`.
inline FaultResponse answer(int status, std::string body = "",
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
  FaultResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The service's refusal of an account without the right: 403 AccessDenied.
inline FaultResponse access_denied() {
  return answer(403, "<Error><Code>AccessDenied</Code><Message>m</Message></Error>");
}

// Sends `request` as it was read (method, path, query, headers, body) to
// the HTTP server at `upstream` ("http://127.0.0.1:PORT") and returns that
// server's answer as a FaultResponse, so a handler can pass requests through
// to a real service (moto) and hold, delay or change only the ones a test
// picks. The Host header goes unchanged, so signed requests still verify.
// An upstream that cannot be reached gives a 502.
FaultResponse forward_request(const RecordedRequest& request, const std::string& upstream);

class FaultServer {
 public:
  using Handler = std::function<FaultResponse(const RecordedRequest&, std::size_t index)>;

  // Starts listening at once. Aborts the process with a message when no
  // socket can be opened (a broken test machine, not a test failure).
  // With `pace_bytes_per_second` every connection reads and writes at most
  // about that many bytes a second, with small socket buffers so that the
  // peer feels the pace rather than filling megabytes of buffer at once.
  explicit FaultServer(std::size_t pace_bytes_per_second = 0);
  // Stops promptly, even with NeverAnswer or held connections open.
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string endpoint() const;  // "http://127.0.0.1:PORT"
  int port() const;

  // Every request answered from now on gets handler(request, index), index
  // being its position in requests(). Replaces any script.
  void set_handler(Handler handler);
  // The n-th request answered after this call (counting from 0) gets
  // answers[n], later ones the fallback. Replaces any handler.
  void script(std::vector<FaultResponse> answers, FaultResponse fallback = {});

  std::vector<RecordedRequest> requests() const;  // in the order they were read
  std::size_t connections_accepted() const;
  // While on, requests read are held unanswered until hold(false) (or the
  // server stops).
  void hold(bool on);
  // Runs `step` once, on the connection's thread, when the first request
  // whose body (of a Content-Length) is longer than `after` bytes has been
  // read that far: no more of that body is read until the step returns, so
  // the client is held back by what the connection buffers meanwhile (very
  // little on a server made with a pace: see above).
  void step_in_body(std::size_t after, std::function<void()> step);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavilund::testing
