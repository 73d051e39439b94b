/*
 * Carries one S3 request through signing, sending and retrying. send decides whether the body goes
 * unsigned or hashed, send_whole loads a streamed body into memory when its hash is needed,
 * send_hashed loops under the attempt count and the waiting bound, and attempt signs and performs
 * a single exchange. The helpers at the top turn failures into S3Failure, whose retry class tells
 * the loop whether to go on. Concurrent calls share the transport and the learned quirks.
 */
#include "s3/s3_client.hpp"

#include <chrono>

#include "s3/backoff.hpp"
#include "s3/http_date.hpp"
#include "s3/retry_classifier.hpp"
#include "s3/s3_xml.hpp"

namespace tavilund {
namespace {

std::string_view http_method(S3Operation op) {
  switch (op) {
    case S3Operation::GetObject:
    case S3Operation::ListObjectsV2:
      return "GET";
    case S3Operation::PutObject:
    case S3Operation::CopyObject:
      return "PUT";
    case S3Operation::HeadObject:
      return "HEAD";
    case S3Operation::DeleteObject:
      return "DELETE";
  }
  return "GET";
}

S3Failure construction_failure(S3Operation op, int attempts) {
  S3Failure f;
  f.kind = S3Failure::Kind::Construction;
  f.operation = op;
  f.attempts = attempts;
  return f;
}

// Consumes the response: the body is moved into the failure first and parsed from there. An empty
// body leaves error unset, so the retry class then rests on the status alone.
S3Failure service_failure(S3Operation op, HttpResponse&& response) {
  S3Failure f;
  f.kind = S3Failure::Kind::Service;
  f.operation = op;
  f.status = response.status;
  if (const std::string* rid = response.find_header("x-amz-request-id")) f.request_id = *rid;
  if (const std::string* date = response.find_header("date"))
    f.answered_at = parse_http_date(*date);
  f.body = std::move(response.body);
  if (!f.body.empty()) {
    f.error = parse_error_document(
        std::string_view(reinterpret_cast<const char*>(f.body.data()), f.body.size()));
  }
  return f;
}

// Folds the transport conditions into the coarser failure kinds. The exact condition is kept in
// transport because Dispatch covers both retryable connection failures and TlsFailed, and
// retry_class_of has to tell them apart.
S3Failure transport_failure(S3Operation op, TransportFailure&& t) {
  S3Failure f;
  f.operation = op;
  f.description = std::move(t.description);
  f.transport = t.condition;
  f.announced_length = t.announced_length;
  switch (t.condition) {
    case TransportCondition::Timeout:
      f.kind = S3Failure::Kind::Timeout;
      break;
    case TransportCondition::ResolveFailed:
    case TransportCondition::ConnectFailed:
    case TransportCondition::TlsFailed:
    case TransportCondition::ConnectionBroken:
      f.kind = S3Failure::Kind::Dispatch;
      break;
    case TransportCondition::BodyBroken:
      f.kind = S3Failure::Kind::BodyRead;
      break;
    case TransportCondition::Answered:  // not a failure; kept total
    case TransportCondition::Malformed:
      f.kind = S3Failure::Kind::Response;
      break;
    case TransportCondition::NotBuilt:
    case TransportCondition::BodyFailed:
      f.kind = S3Failure::Kind::Construction;
      break;
    case TransportCondition::TooLarge:
      f.kind = S3Failure::Kind::TooLarge;
      break;
  }
  return f;
}

// Rebuilds the classifier's input from a finished failure. Only a Service failure has a status and
// code to pass on; the kinds that are final whatever the details skip the classifier.
RetryClass retry_class_of(const S3Failure& f) {
  switch (f.kind) {
    case S3Failure::Kind::Service:
      return classify_attempt(TransportCondition::Answered, f.status,
                              f.error ? std::string_view(f.error->code) : std::string_view());
    case S3Failure::Kind::Timeout:
      return classify_attempt(TransportCondition::Timeout, 0, {});
    case S3Failure::Kind::Dispatch:
      return classify_attempt(f.transport, 0, {});
    case S3Failure::Kind::Construction:
    case S3Failure::Kind::Response:
    case S3Failure::Kind::BodyRead:
    case S3Failure::Kind::TooLarge:
      return RetryClass::Final;
  }
  return RetryClass::Final;
}

// A refusal that a service which takes no UNSIGNED-PAYLOAD gives a write:
// a bad or unknown payload hash (400), a signature it computed over the
// body's own hash (403), an unsupported feature (501, unless the write
// carries a condition: then that is what the service lacks).
bool may_want_signed_payload(const S3Request& request, const S3Failure& f) {
  const std::string_view code = f.error ? std::string_view(f.error->code) : std::string_view();
  if (f.is_status(400)) {
    return code == "XAmzContentSHA256Mismatch" || code == "InvalidRequest" ||
           code == "InvalidArgument" || code == "NotImplemented";
  }
  if (f.is_status(403)) return code == "SignatureDoesNotMatch";
  if (f.is_status(501)) {
    // The comparison is exact, so it relies on header names being lower-case as S3Request asks.
    for (const auto& [name, value] : request.headers) {
      if (name == "if-none-match" || name == "if-match") return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// A control character in one of the texts, or an endpoint that does not parse, leaves endpoint_
// empty, and that is the only trace of the problem. The bucket is checked but not stored, since
// each request brings its own.
S3Client::S3Client(const ConnectionParams& params, S3ClientOptions options)
    : access_key_(params.access_key),
      secret_key_(SecretBytes::copy_of(params.secret_key)),
      region_(params.region),
      options_(std::move(options)) {
  const bool clean =
      !has_control_characters(params.endpoint) && !has_control_characters(params.bucket) &&
      !has_control_characters(params.access_key) && !has_control_characters(params.secret_key) &&
      !has_control_characters(params.region);
  if (clean) {
    auto parsed = parse_endpoint(params.endpoint);
    if (parsed.ok()) endpoint_ = std::move(parsed).value();
  }
}

S3Client::~S3Client() = default;

Result<HttpResponse, S3Failure> S3Client::attempt(const S3Request& request, std::string_view path,
                                                  std::string_view query,
                                                  std::string_view body_hash, WaitLimits wait,
                                                  std::chrono::milliseconds& waited) const {
  // The host header is signed together with the request's extra headers, and this same list is
  // sent afterwards, so the signed and the sent headers agree. The signer reads the list through a
  // pointer, so it may be moved into the HTTP request only after signing.
  NameValueList to_sign;
  to_sign.reserve(request.headers.size() + 1);
  to_sign.emplace_back("host", endpoint_->host_header);
  to_sign.insert(to_sign.end(), request.headers.begin(), request.headers.end());
  const std::string_view method = http_method(request.operation);
  // Signing is done anew in each attempt, so a retry after a pause is signed with the clock's time
  // at that moment.
  NameValueList added = sign_s3_request(
      UnsignedRequest{method, path, &request.query, &to_sign, body_hash},
      SigningCredentials{access_key_, secret_key_.view(), region_}, signing_clock(options_).now());

  HttpRequest http;
  http.method = method;
  http.url = request_url(*endpoint_, path, query);
  http.headers = std::move(to_sign);
  http.headers.insert(http.headers.end(), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
  http.body = request.body;
  http.source = request.source;
  http.wait = wait;
  http.max_body = request.max_body;

  auto result = transport_.perform(http);
  // Set on success and failure alike, and before the result is moved from, because send_hashed
  // charges it against the operation bound.
  waited = result.ok() ? result->waited : result.error().waited;
  if (result.ok()) {
    HttpResponse& response = result.value();
    if (response.status >= 200 && response.status < 300) return std::move(response);
    return err(service_failure(request.operation, std::move(response)));
  }
  TransportFailure& failure = result.error();
  // Zero counts as no status. A 503 whose body broke off becomes a Service failure and may be
  // retried; a 200 whose body broke off goes on as BodyRead, which is final.
  const long status = failure.partial.status;
  if (status != 0 && (status < 200 || status >= 300)) {
    // An error answer whose body broke off: the status is what counts.
    return err(service_failure(request.operation, std::move(failure.partial)));
  }
  return err(transport_failure(request.operation, std::move(failure)));
}

Result<HttpResponse, S3Failure> S3Client::send(const S3Request& request) const {
  // Must come first, because send_hashed and attempt dereference endpoint_ without testing it. The
  // attempt count of 0 tells the caller that nothing was sent.
  if (!endpoint_ || has_control_characters(request.bucket)) {
    return err(construction_failure(request.operation, 0));
  }
  for (const auto& [name, value] : request.headers) {
    if (has_control_characters(name) || has_control_characters(value)) {
      return err(construction_failure(request.operation, 0));
    }
  }
  // All four conditions must hold for a body to go unsigned. Once the SignedPayloads quirk is
  // learned the last one fails, so later writes go straight to the signed form without trying the
  // unsigned one.
  const bool unsigned_body = request.operation == S3Operation::PutObject &&
                             options_.payload_signing == PayloadSigning::WhereUnguarded &&
                             endpoint_->guarded_in_transit &&
                             !quirks_.has(ServiceQuirks::Quirk::SignedPayloads);
  const bool streams = request.operation == S3Operation::PutObject && request.source != nullptr;
  if (!unsigned_body) {
    return streams ? send_whole(request) : send_hashed(request, payload_hash(request.body));
  }
  auto sent = send_hashed(request, kUnsignedPayload);
  // A refusal of the unsigned form stored nothing: the same write once more
  // with its hash tells whether the service wants payloads signed.
  if (sent.ok() || !may_want_signed_payload(request, sent.error())) return sent;
  // A streamed body is read from its source again here, as the refused write already used up its
  // own pass.
  auto signed_again =
      streams ? send_whole(request) : send_hashed(request, payload_hash(request.body));
  // Learned only on success: a wrong secret key, for example, gives SignatureDoesNotMatch in both
  // forms and says nothing about payload signing.
  if (signed_again.ok()) quirks_.learn(ServiceQuirks::Quirk::SignedPayloads);
  return signed_again;
}

// Keeps the entire body in memory until the last attempt is over, so retries send the same bytes
// without asking the source again. If the pass fails, the call ends with 0 attempts.
Result<HttpResponse, S3Failure> S3Client::send_whole(const S3Request& request) const {
  auto whole = read_whole_pass(*request.source);
  if (!whole.ok()) {
    S3Failure f = construction_failure(request.operation, 0);
    f.transport = TransportCondition::BodyFailed;
    f.description = std::move(whole).error();
    return err(std::move(f));
  }
  // The copy's body is only a view into whole, which therefore has to live until send_hashed
  // returns. The source is cleared because a set source would be used in place of the body.
  S3Request in_memory = request;
  in_memory.source = nullptr;
  in_memory.body = ByteView(*whole);
  return send_hashed(in_memory, payload_hash(in_memory.body));
}

Result<HttpResponse, S3Failure> S3Client::send_hashed(const S3Request& request,
                                                      std::string_view body_hash) const {
  // Path and query are encoded once, so every attempt goes to the same URL.
  const std::string path = request_path(*endpoint_, request.bucket, request.key);
  const std::string query = canonical_query(request.query);
  // A configured maximum of 0 or less still gives one attempt.
  const int max_attempts = request.single_attempt ? 1 : std::max(1, options_.client_max_attempts);
  // The operation bound counts waiting only: the attempts' waiting (see
  // WaitLimits) and the waits between them. Time spent moving bytes is free.
  std::chrono::milliseconds waited{0};
  // A request can shorten the bound but not extend it: with an operation_timeout of 30 s, a
  // wait_limit of 5 s gives 5 s and one of 60 s gives 30 s.
  const std::chrono::milliseconds bound =
      request.wait_limit.count() > 0 ? std::min(options_.operation_timeout, request.wait_limit)
                                     : options_.operation_timeout;

  for (int n = 1;; ++n) {
    const std::chrono::milliseconds remaining = bound - waited;
    // The check before the pause leaves every later round some time, so this ends the call only in
    // the first round, when the bound itself is not positive; attempts is then 0.
    if (remaining <= std::chrono::milliseconds(0)) {
      S3Failure f;
      f.kind = S3Failure::Kind::Timeout;
      f.operation = request.operation;
      f.attempts = n - 1;
      return err(std::move(f));
    }
    std::chrono::milliseconds attempt_waited{0};
    // With a bound of 30 s, 20 s already waited and an attempt_timeout of 15 s, both limits of
    // this attempt are 10 s.
    auto result = attempt(request, path, query, body_hash,
                          WaitLimits{std::min(options_.attempt_timeout, remaining), remaining},
                          attempt_waited);
    waited += attempt_waited;
    if (result.ok()) return result;
    S3Failure& failure = result.error();
    failure.attempts = n;
    if (!is_retryable(retry_class_of(failure)) || n >= max_attempts) return result;
    const std::chrono::milliseconds wait = backoff_delay(options_.client_backoff, n);
    // No time left for another attempt after the wait: this failure stands.
    if (waited + wait >= bound) return result;
    pause_for(options_, wait);
    // Charged at its planned length, not measured, so a replaced sleep that returns at once still
    // uses up the bound.
    waited += wait;
  }
}

}  // namespace tavilund
