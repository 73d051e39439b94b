// The S3Error of a failed client call, one rule for every storage operation:
// OperationFailed with the text of friendly_s3_error, final (never retried by
// the whole-object retry) when the TLS handshake or certificate failed.
//
// Thread-safety: pure functions.
#pragma once

#include "lib/errors.hpp"
#include "s3/s3_failure.hpp"

namespace tavilund::detail {

S3Error operation_failure(const S3Failure& f);

// For reads: a successful answer whose body broke off is
// "Failed to read response body: " + the transport's description.
S3Error read_failure(const S3Failure& f);

}  // namespace tavilund::detail
