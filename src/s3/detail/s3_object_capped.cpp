#include "s3/detail/s3_object_capped.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "s3/detail/s3_error_of.hpp"
#include "s3/with_retry.hpp"

namespace tavilund::detail {
namespace {

// The Content-Length a HEAD answer gives, when it gives one.
std::optional<std::uint64_t> length_by_head(const S3Storage& storage, std::string_view key) {
  auto head =
      storage.client().send(S3Request{S3Operation::HeadObject, storage.bucket(), key, {}, {}, {}});
  if (!head.ok()) return std::nullopt;
  const std::string* text = head->find_header("content-length");
  if (text == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

}  // namespace

Result<CappedObject, S3Error> s3_get_capped(const S3Storage& storage, std::string_view key,
                                            std::uint64_t cap) {
  return with_retry<CappedObject>(
      storage.client().options(), [&](int) -> Result<CappedObject, S3Error> {
        S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
        req.max_body = cap;
        auto r = storage.client().send(req);
        if (r.ok()) {
          CappedObject out;
          out.length = r->body.size();
          out.body = std::move(r->body);
          return out;
        }
        const S3Failure& f = r.error();
        if (f.is_status(404)) return err(S3Error::not_found(std::string(key)));
        if (f.kind == S3Failure::Kind::TooLarge) {
          CappedObject out;
          out.over_cap = true;
          out.length = f.announced_length ? *f.announced_length
                                          : length_by_head(storage, key).value_or(cap + 1);
          // A HEAD that saw a replacement within the cap still leaves this
          // read's object over it.
          if (out.length <= cap) out.length = cap + 1;
          return out;
        }
        return err(read_failure(f));
      });
}

}  // namespace tavilund::detail
