// S3Client: the signed HTTP side of a storage handle. It turns one S3 request
// (operation, bucket, key, query, extra headers, body) into path-style HTTP
// exchanges signed with Signature Version 4 and runs the client's own standard
// retry: transient failures only, at most client_max_attempts attempts. The
// time limits bound waiting, not transferring (http_transport.hpp): in each
// attempt no stretch without a byte moving may reach attempt_timeout, and the
// waiting of all attempts together, with the waits between them, is bounded
// by operation_timeout. A transfer that keeps moving is never cut. The
// outcome is the 2xx answer or an S3Failure.
//
// A write's body is hashed into its signature only where the handle's
// PayloadSigning says so (s3/s3_options.hpp): over https and to a loopback
// address it is sent as UNSIGNED-PAYLOAD. A service that refuses such a write
// the way one that takes no unsigned payloads would (400 with a code about
// the request or its hash, 403 SignatureDoesNotMatch, 501 to a write without
// a condition) gets it once more with its payload hash; when that is taken,
// the handle signs every payload from then on (Quirk::SignedPayloads).
// Requests without a body always carry the hash of the empty body. A body
// made as it is sent (S3Request::source) is streamed where the payload goes
// unsigned; where it is to be signed, one pass of it is read whole first
// (its hash goes ahead of it). A pass that fails ends the call at once,
// never retried (a Construction failure of transport BodyFailed).
//
// Construction never fails and sends nothing. When the endpoint is not a usable
// http(s) URL or one of the five texts holds a control character, every call
// fails with S3Failure::Kind::Construction and nothing is sent.
//
// The credentials stay in memory only; the secret key is wiped when the client
// goes. Nothing here logs.
//
// Thread-safety: send() may run on any number of threads at once; the client
// never changes after construction except for its ServiceQuirks (atomic).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_bytes.hpp"
#include "lib/bytes.hpp"
#include "lib/result.hpp"
#include "s3/endpoint.hpp"
#include "s3/http_transport.hpp"
#include "s3/s3_failure.hpp"
#include "s3/s3_options.hpp"
#include "s3/service_quirks.hpp"
#include "s3/sigv4.hpp"

namespace tavilund {

// The five connection texts, used unchanged (an empty region stays empty).
struct ConnectionParams {
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
  std::string region;
};

struct S3Request {
  S3Operation operation = S3Operation::GetObject;
  std::string_view bucket;
  std::string_view key;   // "" for a request on the bucket itself
  NameValueList query;    // raw (not yet encoded) parameters
  NameValueList headers;  // extra headers with lower-case names, e.g. if-none-match
  ByteView body;          // PutObject only
  // PutObject only: when set, the body is made as it is sent, a fresh pass
  // of this source for every attempt, in place of `body`.
  const BodySource* source = nullptr;
  // The most body bytes an answer may bring; past it the call fails at once
  // (S3Failure::Kind::TooLarge, never retried) without reading further.
  std::uint64_t max_body = kNoBodyLimit;
  // One attempt only: the client's own retry is left out, for a caller that
  // must know which of its attempts reached the service.
  bool single_attempt = false;
  // When non-zero, the operation bound of this request in place of the
  // client's operation_timeout, where it is the shorter.
  std::chrono::milliseconds wait_limit{0};
};

class S3Client {
 public:
  // Takes the endpoint, keys and region; the bucket is the storage handle's.
  S3Client(const ConnectionParams& params, S3ClientOptions options);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  // The successful (2xx) answer with its whole body, or the failure of the
  // last attempt (its `attempts` counting every attempt made). A header value
  // with a control character fails as Construction without sending.
  Result<HttpResponse, S3Failure> send(const S3Request& request) const;

  const S3ClientOptions& options() const { return options_; }
  ServiceQuirks& quirks() const { return quirks_; }
  TransportStats transport_stats() const { return transport_.stats(); }

 private:
  // send() with the payload hash given: the attempts and their retry.
  Result<HttpResponse, S3Failure> send_hashed(const S3Request& request,
                                              std::string_view body_hash) const;
  // send_hashed of a request whose source is read whole first, with its hash.
  Result<HttpResponse, S3Failure> send_whole(const S3Request& request) const;
  Result<HttpResponse, S3Failure> attempt(const S3Request& request, std::string_view path,
                                          std::string_view query, std::string_view body_hash,
                                          WaitLimits wait, std::chrono::milliseconds& waited) const;

  std::optional<Endpoint> endpoint_;  // none: the connection texts are unusable
  std::string access_key_;
  SecretBytes secret_key_;
  std::string region_;
  S3ClientOptions options_;
  HttpTransport transport_;
  mutable ServiceQuirks quirks_;
};

}  // namespace tavilund
