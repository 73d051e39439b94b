// S3Failure: how one call of the S3 client failed, with what the error texts
// and the storage operations need to tell the cases apart: no answer in time,
// no answer at all (dispatch), an error status from the service (with its
// body and parsed error document), a request that could not be built, an
// answer that could not be understood, or a successful answer whose body broke
// off while it was read.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/time.hpp"
#include "s3/retry_classifier.hpp"

namespace tavilund {

enum class S3Operation {
  GetObject,
  PutObject,
  CopyObject,
  HeadObject,
  DeleteObject,
  ListObjectsV2
};

// "GetObject", "PutObject", "CopyObject", "HeadObject", "DeleteObject", "ListObjectsV2".
std::string_view operation_name(S3Operation op);

// The parts of an S3 XML error document (<Error><Code>…).
struct S3ErrorDocument {
  std::string code;
  std::string message;
  std::string request_id;
};

struct S3Failure {
  enum class Kind {
    Timeout,       // the attempt or operation timeout ran out
    Dispatch,      // not sent, or no answer: name lookup, connection, TLS, transport
    Service,       // the service answered with an error status
    Construction,  // the request could not be built (endpoint or a field unusable)
    Response,      // an answer arrived but could not be read or understood
    BodyRead,      // a successful answer's body broke off while it was read
    TooLarge,      // a successful answer's body was larger than the request allowed
  };
  Kind kind = Kind::Construction;
  S3Operation operation = S3Operation::GetObject;
  long status = 0;                       // Service: the HTTP status
  Bytes body;                            // Service: the answer's body as received
  std::optional<S3ErrorDocument> error;  // Service: the parsed body, when it is one
  std::string request_id;                // Service: x-amz-request-id, when sent
  std::optional<UtcTime> answered_at;    // Service: the answer's Date, when it is a date
  std::string description;               // Dispatch, Response, BodyRead: one line
  // Dispatch: how the transport failed (a TLS failure is final, never retried).
  TransportCondition transport = TransportCondition::Answered;
  int attempts = 1;  // the client's attempts for this call
  // TooLarge: the body length the answer announced, when it announced one.
  std::optional<std::uint64_t> announced_length;

  bool is_status(long s) const { return kind == Kind::Service && status == s; }
  bool is_tls_failure() const {
    return kind == Kind::Dispatch && transport == TransportCondition::TlsFailed;
  }
};

}  // namespace tavilund
