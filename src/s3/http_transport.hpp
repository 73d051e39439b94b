// HTTP exchanges over libcurl for the storage client: one blocking request per
// perform() call, on the calling thread.
//
// Time limits bound waiting, never transferring: an exchange whose bytes keep
// moving runs as long as it takes. No stretch in which no byte moves in
// either direction (connecting, the wait for the answer's first byte, a stall
// mid-body) may reach WaitLimits::stall. WaitLimits::total bounds the
// exchange's waiting proper: connecting and sending the request's head, the
// wait between the request's last byte and the answer's first, and a stretch
// that ends the exchange; short pauses while a body moves are not waiting.
// Reaching either limit abandons the exchange as a timeout.
//
// Every handle is set up the same way: only the http and https protocols
// (also for redirects, which are never followed); the path sent exactly as
// given (no "." / ".." squashing); TLS peer and host verification always on,
// with the system's trusted roots; curl's verbose output never on (it would
// print the signed headers); no signals; no "Expect: 100-continue". What a
// connection receives is acknowledged at once (TCP_QUICKACK after every
// read), so that a service which holds the rest of an answer until its first
// segment is acknowledged (Nagle's algorithm) never waits for a delayed ACK.
//
// A request's body is sent once: where curl would send a request again by
// itself (a reused connection that died before the answer), an exchange whose
// body had begun to go out fails as ConnectionBroken instead, and the caller
// decides whether to try again. A body may be made as it is sent
// (s3/body_source.hpp): each exchange takes a fresh pass of its source, and
// a pass that fails abandons the exchange (BodyFailed) before the body's last
// byte has gone out.
//
// Connections are reused: finished easy handles go back to a pool (last in,
// first out) and keep their connections alive for the next request; all
// handles share one DNS cache and one TLS session cache through a curl share
// object. No lock is held while a transfer runs, so any number of requests
// may be in flight at once.
//
// Thread-safety: perform() and stats() may be called from any number of
// threads at once. Destroy the transport only when no perform() is running.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/result.hpp"
#include "s3/body_source.hpp"
#include "s3/retry_classifier.hpp"
#include "s3/sigv4.hpp"

namespace tavilund {

// How long an exchange may wait (see above); both at least 1 ms.
struct WaitLimits {
  std::chrono::milliseconds stall{15000};  // one stretch without a byte moving
  std::chrono::milliseconds total{15000};  // all waiting of the exchange together
};

// No limit on the size of an answer's body.
inline constexpr std::uint64_t kNoBodyLimit = UINT64_MAX;

struct HttpRequest {
  std::string_view method;  // "GET", "HEAD", "PUT", "DELETE"
  std::string url;          // absolute http(s) URL, already percent-encoded
  NameValueList headers;    // sent as given (a Host header replaces curl's own)
  ByteView body;            // sent for PUT (also when empty); ignored otherwise
  // PUT: when set, the body is a pass of this source, made as it is sent,
  // in place of `body`.
  const BodySource* source = nullptr;
  WaitLimits wait;
  // The most body bytes taken from the answer: a successful answer that
  // announces more, or any answer that sends more, ends the exchange at once
  // as TooLarge, without reading further.
  std::uint64_t max_body = kNoBodyLimit;
};

struct HttpResponse {
  long status = 0;        // 0 when no answer's headers arrived
  NameValueList headers;  // of the final answer; names lower-cased, in order
  Bytes body;
  std::chrono::milliseconds waited{0};  // the exchange's waiting, as counted against its limits

  // The first header of that (lower-case) name, or nullptr.
  const std::string* find_header(std::string_view lower_name) const;
};

struct TransportFailure {
  TransportCondition condition = TransportCondition::NotBuilt;
  // One line naming the failure's kind and cause, e.g. "connection error:
  // Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to
  // server (curl error 7)". Never holds a header or the URL's query.
  std::string description;
  // What arrived before the failure: status 0 unless the answer's headers came.
  HttpResponse partial;
  std::chrono::milliseconds waited{0};  // as HttpResponse::waited
  // TooLarge: the length the answer announced (Content-Length), when it did.
  std::optional<std::uint64_t> announced_length;
};

struct TransportStats {
  std::uint64_t transfers = 0;        // perform() calls that reached curl
  std::uint64_t new_connections = 0;  // connections curl had to open for them
};

class HttpTransport {
 public:
  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // A complete answer of any status, or how the exchange failed. A failure
  // after the answer's headers arrived is BodyBroken (TooLarge past
  // max_body) and carries those headers and the part of the body read
  // (partial.status is then non-zero).
  Result<HttpResponse, TransportFailure> perform(const HttpRequest& request) const;

  TransportStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The condition for a curl result code; `headers_arrived` when an answer's
// header block was complete before curl stopped. Exposed for tests.
TransportCondition condition_for_curl_code(int curl_code, bool headers_arrived);

}  // namespace tavilund
