#include "s3/detail/s3_object_io.hpp"

#include <algorithm>

#include "crypto/md5.hpp"
#include "s3/detail/s3_error_of.hpp"
#include "s3/entity_tag.hpp"
#include "s3/http_date.hpp"
#include "s3/s3_xml.hpp"
#include "s3/sigv4.hpp"
#include "s3/with_retry.hpp"

namespace tavilund::detail {
namespace {

// A CopyObject answer is a short XML document.
constexpr std::uint64_t kCopyAnswerLimit = std::uint64_t{64} * 1024;

// A GET failure other than 404/304.
S3Error read_failed(const S3Failure& f) { return read_failure(f); }

bool earlier_attempt_failed(int n, const S3Failure& f) { return n > 1 || f.attempts > 1; }

void take_receipt(const HttpResponse& response, WriteReceipt* receipt) {
  if (receipt == nullptr) return;
  const std::string* tag = response.find_header("etag");
  receipt->etag = tag != nullptr ? *tag : std::string();
  const std::string* date = response.find_header("date");
  receipt->answered_at = date != nullptr ? parse_http_date(*date) : std::nullopt;
}

// True when `tag` (bare) has the form of a single-part write's tag: the MD5
// of the body, 32 lower-case hex digits. A multipart or encrypted object's tag
// does not.
bool is_md5_tag(std::string_view tag) {
  return tag.size() == 32 && std::all_of(tag.begin(), tag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string etag_of(const HttpResponse& response) {
  const std::string* tag = response.find_header("etag");
  return tag != nullptr ? *tag : std::string();
}

std::optional<UtcTime> header_date(const HttpResponse& response, std::string_view name) {
  const std::string* date = response.find_header(name);
  return date != nullptr ? parse_http_date(*date) : std::nullopt;
}

// When the object at `key` is one a pass of `source` wrote whole (a write of
// this call whose answer was lost), its entity tag; otherwise none. Judged
// from the object's first bytes and its length (one ranged GET).
std::optional<std::string> vouched_write_tag(const S3Storage& storage, std::string_view key,
                                             const BodySource& source) {
  const std::size_t lead = source.lead_size();
  if (lead == 0) return std::nullopt;
  S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
  req.headers.emplace_back("range", "bytes=0-" + std::to_string(lead - 1));
  req.max_body = lead;
  auto r = storage.client().send(req);
  if (!r.ok() || r->body.size() != lead || !source.vouches_for(r->body)) return std::nullopt;
  // "bytes 0-95/LENGTH": an object of another length (or of a length not
  // told) is no whole pass.
  const std::string* range = r->find_header("content-range");
  const std::string whole = "/" + std::to_string(source.size());
  if (range == nullptr || !range->ends_with(whole)) return std::nullopt;
  return etag_of(*r);
}

// When the object at `key` holds exactly `body` (a write of this call whose
// answer was lost), its entity tag as the service gives it; otherwise none.
// Judged from the tag where it is an MD5 (one HEAD, nothing downloaded);
// otherwise by one GET without retry that reads no more than the body's
// length. A body made as it is sent is judged by its source.
std::optional<std::string> stored_write_tag(const S3Storage& storage, std::string_view key,
                                            const PutBody& put_body) {
  if (put_body.source() != nullptr) return vouched_write_tag(storage, key, *put_body.source());
  const ByteView body = put_body.bytes();
  auto head =
      storage.client().send(S3Request{S3Operation::HeadObject, storage.bucket(), key, {}, {}, {}});
  if (head.ok()) {
    std::string tag = etag_of(*head);
    const std::string bare = bare_etag(tag);
    if (is_md5_tag(bare)) {
      if (bare == md5_hex(body)) return tag;
      return std::nullopt;
    }
  } else if (head.error().is_status(404)) {
    return std::nullopt;
  }
  // Anything longer differs: no more than the body's length is read.
  S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
  req.max_body = body.size();
  auto r = storage.client().send(req);
  if (!r.ok() || !std::equal(r->body.begin(), r->body.end(), body.begin(), body.end())) {
    return std::nullopt;
  }
  return etag_of(*r);
}

// A write found done by looking at what the service holds: no answer of its
// own to go by but the tag.
void found_stored(WriteReceipt* receipt, std::string tag) {
  if (receipt != nullptr) *receipt = WriteReceipt{std::move(tag), std::nullopt};
}

// One attempt of a PUT with one condition header (or none).
Result<HttpResponse, S3Failure> send_put(const S3Storage& storage, std::string_view key,
                                         const PutBody& body, std::string_view header,
                                         std::string value) {
  S3Request req{S3Operation::PutObject, storage.bucket(), key, {}, {}, body.bytes()};
  req.source = body.source();
  if (!header.empty()) req.headers.emplace_back(std::string(header), std::move(value));
  return storage.client().send(req);
}

// The result of a refused (412) conditional write: done when an earlier
// attempt of this call stored exactly these bytes, else the conflict.
Result<ServiceWrite, S3Error> refused(const S3Storage& storage, std::string_view key,
                                      const PutBody& body, int n, const S3Failure& f,
                                      WriteReceipt* receipt) {
  if (earlier_attempt_failed(n, f)) {
    if (auto tag = stored_write_tag(storage, key, body)) {
      found_stored(receipt, std::move(*tag));
      return ServiceWrite::Stored;
    }
  }
  return err(S3Error::conflict());
}

}  // namespace

Result<DatedObject, S3Error> s3_get_dated(const S3Storage& storage, std::string_view key,
                                          const ReadLimit& limit) {
  return with_retry<DatedObject>(
      storage.client().options(), [&](int) -> Result<DatedObject, S3Error> {
        S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
        req.max_body = limit.max_bytes;
        auto r = storage.client().send(req);
        if (r.ok()) {
          DatedObject out;
          out.etag = etag_of(*r);
          out.last_modified = header_date(*r, "last-modified");
          out.answered_at = header_date(*r, "date");
          out.body = std::move(r.value().body);
          return out;
        }
        const S3Failure& f = r.error();
        if (f.is_status(404)) {
          return err(S3Error::not_found(std::string(key)));
        }
        if (f.kind == S3Failure::Kind::TooLarge) {
          return err(too_large_error(limit));
        }
        return err(read_failed(f));
      });
}

Status<S3Error> s3_put(const S3Storage& storage, std::string_view key, const PutBody& body,
                       bool once, WriteReceipt* receipt) {
  if (once) {
    S3Request req{S3Operation::PutObject, storage.bucket(), key, {}, {}, body.bytes()};
    req.source = body.source();
    req.single_attempt = true;
    auto r = storage.client().send(req);
    if (r.ok()) {
      take_receipt(*r, receipt);
      return kOk;
    }
    if (r.error().is_status(412)) return err(S3Error::conflict());
    return err(operation_failure(r.error()));
  }
  return with_retry<Unit>(storage.client().options(), [&](int) -> Status<S3Error> {
    auto r = send_put(storage, key, body, "", "");
    if (r.ok()) {
      take_receipt(*r, receipt);
      return kOk;
    }
    if (r.error().is_status(412)) return err(S3Error::conflict());
    return err(operation_failure(r.error()));
  });
}

Result<ConditionalGetResult, S3Error> s3_get_if_changed(const S3Storage& storage,
                                                        std::string_view key,
                                                        std::optional<std::string_view> etag,
                                                        const ReadLimit& limit,
                                                        std::optional<UtcTime>* answered_at) {
  S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
  req.max_body = limit.max_bytes;
  // An empty tag would ask for "anything but the empty tag": read unconditionally.
  if (etag && !etag->empty()) req.headers.emplace_back("if-none-match", std::string(*etag));
  auto r = storage.client().send(req);
  if (answered_at != nullptr) {
    const std::string* date = r.ok() ? r->find_header("date") : nullptr;
    *answered_at =
        r.ok() ? (date != nullptr ? parse_http_date(*date) : std::nullopt) : r.error().answered_at;
  }
  if (r.ok()) {
    HttpResponse& response = r.value();
    const std::string* tag = response.find_header("etag");
    return ConditionalGetResult{ConditionalGetResult::Modified{
        std::move(response.body), tag != nullptr ? *tag : std::string()}};
  }
  const S3Failure& f = r.error();
  if (f.is_status(304)) return ConditionalGetResult{ConditionalGetResult::NotModified{}};
  if (f.is_status(404)) return err(S3Error::not_found(std::string(key)));
  if (f.kind == S3Failure::Kind::TooLarge) return err(too_large_error(limit));
  return err(read_failed(f));
}

Result<ServiceWrite, S3Error> s3_put_if_match(const S3Storage& storage, std::string_view key,
                                              const PutBody& body, std::string_view etag,
                                              WriteReceipt* receipt) {
  ServiceQuirks& quirks = storage.client().quirks();
  // An empty tag has nothing to match: nothing is sent.
  if (etag.empty()) return ServiceWrite::NotImplemented;
  return with_retry<ServiceWrite>(
      storage.client().options(), [&](int n) -> Result<ServiceWrite, S3Error> {
        const std::string sent = quirks.if_match_value(etag);
        auto r = send_put(storage, key, body, "if-match", sent);
        if (r.ok()) {
          take_receipt(*r, receipt);
          return ServiceWrite::Stored;
        }
        const S3Failure& f = r.error();
        if (f.is_status(501)) return ServiceWrite::NotImplemented;
        // Services answer If-Match on a missing object with 404 (a missing
        // bucket is no condition that failed).
        if (f.is_status(404) && !(f.error && f.error->code == "NoSuchBucket")) {
          return err(S3Error::conflict());
        }
        if (!f.is_status(412)) return err(operation_failure(f));
        if (earlier_attempt_failed(n, f)) {
          if (auto tag = stored_write_tag(storage, key, body)) {
            found_stored(receipt, std::move(*tag));
            return ServiceWrite::Stored;
          }
        }
        const std::string bare = bare_etag(etag);
        if (sent == bare) return err(S3Error::conflict());
        // Refused with the quoted tag: does the object still carry it?
        auto head = storage.client().send(
            S3Request{S3Operation::HeadObject, storage.bucket(), key, {}, {}, {}});
        const std::string* current = head.ok() ? head->find_header("etag") : nullptr;
        if (current == nullptr || bare_etag(*current) != bare) return err(S3Error::conflict());
        auto again = send_put(storage, key, body, "if-match", bare);
        if (again.ok()) {
          take_receipt(*again, receipt);
          quirks.learn(ServiceQuirks::Quirk::BareIfMatchTag);
          return ServiceWrite::Stored;
        }
        if (again.error().is_status(501)) return ServiceWrite::NotImplemented;
        if (again.error().is_status(412)) return err(S3Error::conflict());
        return err(operation_failure(again.error()));
      });
}

Result<ServiceWrite, S3Error> s3_put_if_absent(const S3Storage& storage, std::string_view key,
                                               const PutBody& body, WriteReceipt* receipt) {
  return with_retry<ServiceWrite>(storage.client().options(),
                                  [&](int n) -> Result<ServiceWrite, S3Error> {
                                    auto r = send_put(storage, key, body, "if-none-match", "*");
                                    if (r.ok()) {
                                      take_receipt(*r, receipt);
                                      return ServiceWrite::Stored;
                                    }
                                    const S3Failure& f = r.error();
                                    if (f.is_status(501)) return ServiceWrite::NotImplemented;
                                    if (f.is_status(412))
                                      return refused(storage, key, body, n, f, receipt);
                                    return err(operation_failure(f));
                                  });
}

Result<WriteReceipt, S3Error> s3_copy(const S3Storage& storage, std::string_view source_key,
                                      std::string_view target_key, std::string_view source_etag,
                                      std::chrono::milliseconds within) {
  const ServiceQuirks& quirks = storage.client().quirks();
  const std::string source =
      uri_encode(storage.bucket(), false) + "/" + uri_encode(source_key, true);
  using Steady = std::chrono::steady_clock;
  const std::optional<Steady::time_point> deadline =
      within.count() > 0 ? std::optional<Steady::time_point>(Steady::now() + within) : std::nullopt;
  std::optional<S3Error> last_failure;
  return with_retry<WriteReceipt>(
      storage.client().options(), [&](int n) -> Result<WriteReceipt, S3Error> {
        S3Request req{S3Operation::CopyObject, storage.bucket(), target_key, {}, {}, {}};
        if (deadline) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now());
          // Past the bound nothing more is sent: the last failure stands.
          if (left.count() <= 0 && last_failure) return err(*last_failure);
          req.wait_limit = std::max(left, std::chrono::milliseconds(1));
        }
        req.headers.emplace_back("x-amz-copy-source", source);
        if (!source_etag.empty()) {
          req.headers.emplace_back("x-amz-copy-source-if-match",
                                   quirks.if_match_value(source_etag));
        }
        req.max_body = kCopyAnswerLimit;
        auto r = storage.client().send(req);
        if (r.ok()) {
          const Bytes& body = r->body;
          auto tag = parse_copy_result_etag(
              std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
          if (!tag) {
            // A copy that failed after the service had sent its status.
            S3Failure f;
            f.kind = S3Failure::Kind::Service;
            f.operation = S3Operation::CopyObject;
            f.status = 500;
            f.body = body;
            f.error = parse_error_document(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            return err(operation_failure(f));
          }
          WriteReceipt receipt;
          take_receipt(*r, &receipt);
          receipt.etag = std::move(*tag);
          return receipt;
        }
        const S3Failure& f = r.error();
        if (f.is_status(404)) return err(S3Error::not_found(std::string(source_key)));
        if (!f.is_status(412)) {
          last_failure = operation_failure(f);
          return err(*last_failure);
        }
        // An earlier attempt whose answer was lost may have made the copy,
        // after which the target no longer carries the tag it was sent with.
        if (earlier_attempt_failed(n, f) && !source_etag.empty()) {
          auto head = storage.client().send(
              S3Request{S3Operation::HeadObject, storage.bucket(), target_key, {}, {}, {}});
          if (head.ok() && bare_etag(etag_of(*head)) == bare_etag(source_etag)) {
            return WriteReceipt{etag_of(*head), std::nullopt};
          }
        }
        return err(S3Error::conflict());
      });
}

}  // namespace tavilund::detail
