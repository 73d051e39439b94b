// The timing of the storage client, in one struct so that tests can run every
// path in milliseconds. The defaults are the production values.
//
//   attempt_timeout      15 s: the longest one HTTP attempt may wait with no
//                        byte moving (connecting, the first byte, a stall)
//   operation_timeout    30 s: the waiting of one call of an S3 operation,
//                        all of the client's own attempts and the waits
//                        between them together; moving bytes is not waiting
//   client_max_attempts  3, waits from client_backoff (1 s, 2 s, … capped at 20 s),
//                        for transient failures only (retry_classifier.hpp)
//   object_max_attempts  3, waits from object_backoff (100 ms, 200 ms): the
//                        whole-object reads and writes (with_retry.hpp)
//   payload_signing      WhereUnguarded: a write's body is hashed into its
//                        signature only where nothing else guards it on its
//                        way (plain http to another machine); over https and
//                        to a loopback address it goes as UNSIGNED-PAYLOAD,
//                        which spares a SHA-256 pass over every byte written
//                        (see S3Client). Always: every body is signed
//   sleep                how a wait is taken; empty: the calling thread sleeps
//   clock                the signing time (x-amz-date); null: the system clock
//
// Thread-safety: a plain value; `sleep` and `clock` must be safe to call from
// any thread, and `clock` must outlive every storage handle built with it.
#pragma once

#include <chrono>
#include <functional>

#include "lib/clock.hpp"
#include "s3/backoff.hpp"

namespace tavilund {

enum class PayloadSigning { WhereUnguarded, Always };

struct S3ClientOptions {
  std::chrono::milliseconds attempt_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds operation_timeout{std::chrono::seconds(30)};
  int client_max_attempts = 3;
  BackoffPolicy client_backoff = kClientBackoff;
  int object_max_attempts = 3;
  BackoffPolicy object_backoff = kObjectRetryBackoff;
  PayloadSigning payload_signing = PayloadSigning::WhereUnguarded;
  std::function<void(std::chrono::milliseconds)> sleep;
  const Clock* clock = nullptr;
};

// Waits `d` the way `options` says.
void pause_for(const S3ClientOptions& options, std::chrono::milliseconds d);

// The signing clock of `options`.
const Clock& signing_clock(const S3ClientOptions& options);

}  // namespace tavilund
