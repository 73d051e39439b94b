// The one retry classifier of the storage client: given how one HTTP attempt
// ended (the transport's condition, the answer's status, the service's error
// code), says whether the client's own standard retry may try again.
//
// Transient: timeouts, failed connections and connections that broke before an
// answer, statuses 500/502/503/504, and the services' transient error codes
// (RequestTimeout, InternalError, PriorRequestNotComplete…). Throttling: status
// 429 and the throttling error codes (SlowDown, Throttling…), whatever the
// status. Everything else is final: every other status (403, 404, 412…), TLS
// failures (a certificate does not get better by retrying), answers that cannot
// be understood, bodies that broke after a successful answer's headers (the
// whole-object reads retry those themselves), requests that were not built and
// requests whose own body could not be made.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace tavilund {

// How an attempt ended on the transport, before the status is looked at.
enum class TransportCondition {
  Answered,          // a complete answer arrived (any status)
  Timeout,           // the attempt's time ran out before an answer arrived
  ResolveFailed,     // the host name did not resolve
  ConnectFailed,     // no connection (refused, unreachable)
  TlsFailed,         // handshake or certificate verification failed
  ConnectionBroken,  // sending failed, or the connection closed or broke before an answer
  BodyBroken,        // the answer's headers arrived, then reading its body failed
  Malformed,         // what arrived was not an HTTP answer
  NotBuilt,          // the request could not be set up
  BodyFailed,        // the request's body could not be made (its source failed): abandoned
                     // before its last byte went out
  TooLarge,          // the answer's body passed the request's size limit (reading stopped)
};

enum class RetryClass {
  Success,     // a 2xx answer: nothing to retry
  Transient,   // may be retried
  Throttling,  // may be retried (the service asked to slow down)
  Final,       // a failure that another attempt would not change
};

// `status` is the answer's HTTP status (only read when Answered); `error_code`
// the <Code> of the service's error document ("" when none).
RetryClass classify_attempt(TransportCondition condition, long status, std::string_view error_code);

inline bool is_retryable(RetryClass c) {
  return c == RetryClass::Transient || c == RetryClass::Throttling;
}

}  // namespace tavilund
