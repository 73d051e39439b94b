#include "s3/object_download_capped.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "s3/detail/s3_error_of.hpp"
#include "s3/with_retry.hpp"

namespace tavilund {
namespace {

// The complete length of "bytes FIRST-LAST/COMPLETE"; none when it is "*" or
// the header is not of that form.
std::optional<std::uint64_t> complete_length(const std::string* content_range) {
  if (content_range == nullptr) return std::nullopt;
  const std::string_view text(*content_range);
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos || slash + 1 >= text.size()) return std::nullopt;
  const std::string_view digits = text.substr(slash + 1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

CappedObject within_cap(Bytes body, std::uint64_t length, std::uint64_t cap) {
  CappedObject out;
  out.length = length;
  out.over_cap = length > cap;
  if (!out.over_cap) out.body = std::move(body);
  return out;
}

// A failed read other than 404/416, as in get_object.
S3Error read_failed(const S3Failure& f) { return detail::read_failure(f); }

}  // namespace

Result<CappedObject, S3Error> get_object_capped(const S3Storage& storage, std::string_view key,
                                                std::uint64_t cap) {
  // "bytes=0-CAP" asks for at most cap + 1 bytes: one byte past the cap is
  // enough to know the object is too large.
  const std::string range = fmt::format("bytes=0-{}", cap);
  return with_retry<CappedObject>(
      storage.client().options(), [&](int) -> Result<CappedObject, S3Error> {
        S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
        req.headers.emplace_back("range", range);
        auto r = storage.client().send(req);
        if (r.ok()) {
          HttpResponse& response = r.value();
          const std::uint64_t received = response.body.size();
          if (response.status != 206) {
            // The range was ignored: the whole object came.
            return within_cap(std::move(response.body), received, cap);
          }
          const std::uint64_t length =
              complete_length(response.find_header("content-range")).value_or(received);
          if (length <= cap && received != length) {
            return err(S3Error::operation_failed(
                fmt::format("Failed to read response body: got {} of {} bytes", received, length)));
          }
          return within_cap(std::move(response.body), length, cap);
        }
        const S3Failure& f = r.error();
        if (f.is_status(404)) return err(S3Error::not_found(std::string(key)));
        if (f.is_status(416)) {
          // No byte 0 to send: the object is empty (or was replaced meanwhile).
          // A plain read settles it.
          auto plain = storage.client().send(
              S3Request{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}});
          if (plain.ok()) {
            const std::uint64_t length = plain->body.size();
            return within_cap(std::move(plain->body), length, cap);
          }
          if (plain.error().is_status(404)) return err(S3Error::not_found(std::string(key)));
          return err(read_failed(plain.error()));
        }
        return err(read_failed(f));
      });
}

}  // namespace tavilund
