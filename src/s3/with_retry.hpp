// with_retry: the bounded retry of the whole-object reads and writes, on top
// of the client's own retry. Attempt n (from 1) runs; success, NotFound,
// Conflict and a final OperationFailed (a failed TLS handshake or
// certificate) end the call at once; any other OperationFailed is retried until
// object_max_attempts (3) attempts were made, after waits of object_backoff
// (100 ms, then 200 ms). After the wait that precedes the last attempt one
// diagnostic line is written:
//   "[tavilund] S3 retry 2/3: " + the failure's text
// A call that fails every time returns the last failure.
//
// with_conflict_retry: the bounded retry of a read-modify-write step whose
// write is conditional on what it read. Step n (from 1) runs; anything but a
// Conflict (success, or any other failure) ends the call at once; a Conflict
// (another writer changed the object after the step read it) runs the step
// again, up to `attempts` steps, each after a contention pause (backoff.hpp)
// taken as options.sleep says. A step refused every time returns the last
// Conflict. It writes no line.
//
// Thread-safety: runs on the calling thread; shares nothing.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/backoff.hpp"
#include "s3/s3_options.hpp"

namespace tavilund {

// A contention pause with a fresh random part (crypto/random.hpp).
std::chrono::milliseconds next_contention_pause();

// The text of the diagnostic line (without the "[tavilund] " prefix).
std::string retry_line(int attempt, int limit, const std::string& failure_text);

// Writes the diagnostic line through log_line.
void log_retry(int attempt, int limit, const std::string& failure_text);

// `attempt(n)` returns Result<T, S3Error>; n counts from 1.
template <typename T, typename Attempt>
Result<T, S3Error> with_retry(const S3ClientOptions& options, Attempt&& attempt) {
  const int limit = options.object_max_attempts < 1 ? 1 : options.object_max_attempts;
  for (int n = 1;; ++n) {
    Result<T, S3Error> result = attempt(n);
    if (result.ok() || !result.error().is_retryable() || n >= limit) return result;
    pause_for(options, backoff_delay(options.object_backoff, n));
    if (n + 1 == limit) {
      log_retry(n, limit, std::get<S3Error::OperationFailed>(result.error().v).message);
    }
  }
}

// `step(n)` returns Result<T, S3Error> (Status<S3Error> for T = Unit); n
// counts from 1.
template <typename T, typename Step>
Result<T, S3Error> with_conflict_retry(const S3ClientOptions& options, int attempts, Step&& step) {
  const int limit = attempts < 1 ? 1 : attempts;
  for (int n = 1;; ++n) {
    Result<T, S3Error> result = step(n);
    if (result.ok() || !result.error().is_conflict() || n >= limit) return result;
    pause_for(options, next_contention_pause());
  }
}

}  // namespace tavilund
