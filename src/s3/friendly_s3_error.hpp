// friendly_s3_error: the one sentence a user reads for a failed S3 call, the
// same mapping for every operation. The storage operations put it into
// S3Error::OperationFailed.
//
//   timeout        "Connection timed out. Check your network and endpoint URL."
//   dispatch       "Connection failed: " + the transport's one-line description
//   service        "HTTP " + status + " — " + a sentence chosen by the status
//                  (403, 404, 409, 413, 429, 500/502/503); any other status
//                  shows the answer's body as UTF-8 (invalid sequences as
//                  U+FFFD, cut at 4 KiB with "…"), or, when the body is empty,
//                  the diagnostic form of the operation's error
//   construction   "failed to construct request"
//   response       "response error" (also for a broken body)
//
// It never looks at the object key. store_fault() keeps the same failure as
// values (lib/errors.hpp StoreFault) beside that sentence: a service status
// with a sentence of its own is Status, any other status Answer (both with
// the status and the error document's code), and the transport's failures
// by their kind.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "s3/s3_failure.hpp"

namespace tavilund {

std::string friendly_s3_error(const S3Failure& failure);

// What failed, as values: the cause, and for an answer of the service its
// status and error code.
StoreFault store_fault(const S3Failure& failure);

// The diagnostic form of an operation's service error, one line, e.g.
// "unhandled GetObject error (HTTP 400; code: none; message: none; request id: none)".
std::string debug_form(const S3Failure& failure);

inline constexpr std::size_t kQuotedBodyLimit = 4096;

// `text` when it has at most `limit` bytes; otherwise its longest prefix of
// whole characters within `limit` bytes followed by "…".
std::string cut_text(std::string text, std::size_t limit);

}  // namespace tavilund
