#include "s3/friendly_s3_error.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace tavilund {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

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
    case S3Operation::HeadObject:
      return "HeadObject";
    case S3Operation::DeleteObject:
      return "DeleteObject";
    case S3Operation::ListObjectsV2:
      return "ListObjectsV2";
  }
  return "S3";
}

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if (b >= 0xE1 && b <= 0xEC) {
      len = 3;
    } else if (b == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4;
      hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix of the sequence; an incomplete one
    // becomes one replacement character.
    std::size_t j = 1;
    while (j < len && i + j < n) {
      const std::uint8_t c = bytes[i + j];
      const std::uint8_t min = j == 1 ? lo : std::uint8_t{0x80};
      const std::uint8_t max = j == 1 ? hi : std::uint8_t{0xBF};
      if (c < min || c > max) break;
      ++j;
    }
    if (j == len) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back up to the start of a character (never inside a UTF-8 sequence).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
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
    case S3Failure::Kind::Service: {
      const std::string_view sentence = status_sentence(f.status);
      if (!sentence.empty()) return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status, sentence);
      std::string text = utf8_lossy(f.body);
      if (text.empty()) return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status, debug_form(f));
      return fmt::format("HTTP {} \xE2\x80\x94 {}", f.status,
                         cut_text(std::move(text), kQuotedBodyLimit));
    }
    case S3Failure::Kind::Construction:
      return "failed to construct request";
    case S3Failure::Kind::Response:
    case S3Failure::Kind::BodyRead:
      return "response error";
  }
  return "response error";
}

}  // namespace tavilund
