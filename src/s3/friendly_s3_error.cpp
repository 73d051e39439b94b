/*
 * Turns an S3Failure into a sentence for the user, a diagnostic line or a StoreFault.
 * status_sentence is shared: friendly_s3_error shows its sentence or else quotes the answer, and
 * store_fault uses it to choose between Status and Answer. Adding a status to that table therefore
 * changes both results.
 */
#include "s3/friendly_s3_error.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "lib/utf8.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

std::string_view status_sentence(long status) {
  switch (status) {
    case 403:
      return "Access denied. Check that your access key and secret key are correct.";
    case 404:
      return "Resource not found. The bucket or file may have been deleted.";
    case 409:
      return "Conflict. Another user may be editing this file.";
    case 413:
      return "File too large for the storage provider.";
    case 429:
      return "Too many requests. Please wait and try again.";
    case 500:
    case 502:
    case 503:
      return "Storage service temporarily unavailable. Please try again.";
    // An empty result means there is no fixed sentence, and both callers test for that.
    default:
      return {};
  }
}

std::string or_none(const std::string& s) { return s.empty() ? std::string("none") : s; }

}  // namespace

std::string_view operation_name(S3Operation op) {
  switch (op) {
    case S3Operation::GetObject:
      return "GetObject";
    case S3Operation::PutObject:
      return "PutObject";
    case S3Operation::CopyObject:
      return "CopyObject";
    case S3Operation::HeadObject:
      return "HeadObject";
    case S3Operation::DeleteObject:
      return "DeleteObject";
    case S3Operation::ListObjectsV2:
      return "ListObjectsV2";
  }
  // Reached only for a value outside the enumeration. The switch has no default label, so a
  // compiler can warn when a new operation is not handled.
  return "S3";
}

// The limit counts bytes, and the three bytes of the ellipsis come on top: a text cut to 10 bytes
// ends up 13 long. The cut point is asked of utf8::prefix_length because a plain cut at `limit`
// could split a multi-byte character. A text of exactly `limit` bytes is returned unchanged.
std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  text.resize(utf8::prefix_length(text, limit));
  text += kEllipsis;
  return text;
}

std::string debug_form(const S3Failure& f) {
  std::string code;
  std::string message;
  std::string request_id = f.request_id;
  if (f.error) {
    code = f.error->code;
    message = f.error->message;
    // The id held by the failure itself wins; the one in the error document only fills the gap.
    if (request_id.empty()) request_id = f.error->request_id;
  }
  return fmt::format("unhandled {} error (HTTP {}; code: {}; message: {}; request id: {})",
                     operation_name(f.operation), f.status, or_none(code), or_none(message),
                     or_none(request_id));
}

std::string friendly_s3_error(const S3Failure& f) {
  switch (f.kind) {
    case S3Failure::Kind::Timeout:
      return "Connection timed out. Check your network and endpoint URL.";
    case S3Failure::Kind::Dispatch:
      return "Connection failed: " + f.description;
    // Three steps, from the clearest text to the rawest: a 403 gets its fixed sentence, a 400 with
    // the body "bad" reads "HTTP 400 — bad", and a 400 with an empty body falls back to
    // debug_form.
    case S3Failure::Kind::Service: {
      const std::string_view sentence = status_sentence(f.status);
      if (!sentence.empty()) return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status, sentence);
      // The body may hold any bytes, so it is made valid UTF-8 before it is measured, cut and
      // shown.
      std::string text = utf8::lossy(f.body);
      if (text.empty()) return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status, debug_form(f));
      return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status,
                         cut_text(std::move(text), kQuotedBodyLimit));
    }
    case S3Failure::Kind::Construction:
      return "failed to construct request";
    // Both kinds share one text, and `description` is left out of it.
    case S3Failure::Kind::Response:
    case S3Failure::Kind::BodyRead:
      return "response error";
    case S3Failure::Kind::TooLarge:
      return "response too large";
  }
  return "response error";
}

// Classifies the failure without building any text. Only a Service failure fills in `status` and
// `code`; for the others these keep their defaults.
StoreFault store_fault(const S3Failure& f) {
  using Cause = StoreFault::Cause;
  StoreFault fault;
  switch (f.kind) {
    case S3Failure::Kind::Service:
      // A 503 has a fixed sentence and becomes Status; a 400 has none and becomes Answer.
      fault.cause = status_sentence(f.status).empty() ? Cause::Answer : Cause::Status;
      fault.status = f.status;
      if (f.error) fault.code = f.error->code;
      return fault;
    case S3Failure::Kind::Timeout:
      fault.cause = Cause::Timeout;
      return fault;
    case S3Failure::Kind::Dispatch:
      // Name lookup, connect, TLS and timeout each get a cause of their own. The remaining
      // conditions are listed one by one instead of under a default label, so a new one can draw a
      // compiler warning; they all become Connection.
      switch (f.transport) {
        case TransportCondition::ResolveFailed:
          fault.cause = Cause::NameLookup;
          break;
        case TransportCondition::ConnectFailed:
          fault.cause = Cause::Connect;
          break;
        case TransportCondition::TlsFailed:
          fault.cause = Cause::Tls;
          break;
        case TransportCondition::Timeout:
          fault.cause = Cause::Timeout;
          break;
        case TransportCondition::Answered:
        case TransportCondition::ConnectionBroken:
        case TransportCondition::BodyBroken:
        case TransportCondition::Malformed:
        case TransportCondition::NotBuilt:
        case TransportCondition::BodyFailed:
        case TransportCondition::TooLarge:
          fault.cause = Cause::Connection;
          break;
      }
      return fault;
    case S3Failure::Kind::Response:
    case S3Failure::Kind::BodyRead:
    case S3Failure::Kind::TooLarge:
      fault.cause = Cause::Unreadable;
      return fault;
    case S3Failure::Kind::Construction:
      // The cause stays the one a new StoreFault starts with.
      return fault;
  }
  return fault;
}

}  // namespace tavilund
