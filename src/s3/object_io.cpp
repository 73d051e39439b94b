/*
 * Carries out single-object reads and writes through a storage's client and turns each outcome
 * into a value or an S3Error. Reads and writes run inside with_retry, except the conditional read,
 * which is sent once. A retried conditional write can be refused because of its own earlier
 * success, so a 412 after an earlier attempt leads to a read-back that compares bytes before a
 * conflict is reported. The If-Match write also consults and updates the client's quirks, which
 * later calls on the same client then see.
 */
#include "s3/object_io.hpp"

#include <algorithm>

#include "s3/detail/s3_error_of.hpp"
#include "s3/http_date.hpp"
#include "s3/with_retry.hpp"

namespace tavilund {
namespace {

using detail::operation_failure;
S3Error failed(const S3Failure& f) { return operation_failure(f); }
// A GET failure other than 404/304.
S3Error read_failed(const S3Failure& f) { return detail::read_failure(f); }

// Attempts are counted at two levels: n is with_retry's round, f.attempts what the failure itself
// reports. Either one above 1 means an earlier request may have stored the body although its
// answer was lost. With n = 1 and f.attempts = 1 no such write exists, so a 412 is a genuine
// refusal.
bool earlier_attempt_failed(int n, const S3Failure& f) { return n > 1 || f.attempts > 1; }

void take_receipt(const HttpResponse& response, WriteReceipt* receipt) {
  if (receipt == nullptr) return;
  const std::string* tag = response.find_header("etag");
  // Both fields are assigned even when the header is absent, so a receipt the caller reuses keeps
  // nothing from a previous write.
  receipt->etag = tag != nullptr ? *tag : std::string();
  const std::string* date = response.find_header("date");
  receipt->answered_at = date != nullptr ? parse_http_date(*date) : std::nullopt;
}

// A write found done by reading it back: no answer of its own to go by.
void found_stored(WriteReceipt* receipt) {
  // The tag and date of the read-back are not passed on; the caller gets an empty tag and no date,
  // and must cope with both.
  if (receipt != nullptr) *receipt = WriteReceipt{};
}

// One GET without retry; true when it succeeds with exactly `body`.
bool stored_bytes_equal(const S3Storage& storage, std::string_view key, ByteView body) {
  // Anything longer differs: no more than the body's length is read.
  S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
  req.max_body = body.size();
  auto r = storage.client().send(req);
  // The four-iterator form of std::equal also compares lengths, so a stored object that is merely
  // a prefix of the body does not match. A failed read counts as not equal, which leaves the
  // caller with the conflict.
  return r.ok() && std::equal(r->body.begin(), r->body.end(), body.begin(), body.end());
}

// One attempt of a PUT with one condition header (or none).
Result<HttpResponse, S3Failure> send_put(const S3Storage& storage, std::string_view key,
                                         ByteView body, std::string_view header,
                                         std::string value) {
  S3Request req{S3Operation::PutObject, storage.bucket(), key, {}, {}, body};
  // An empty header name means an unconditional PUT, and the value is then ignored.
  if (!header.empty()) req.headers.emplace_back(std::string(header), std::move(value));
  return storage.client().send(req);
}

// The result of a refused (412) conditional write: done when an earlier
// attempt of this call stored exactly these bytes, else the conflict.
Result<ConditionalWrite, S3Error> refused(const S3Storage& storage, std::string_view key,
                                          ByteView body, int n, const S3Failure& f,
                                          WriteReceipt* receipt) {
  // The order matters: the extra GET is sent only when an earlier attempt could have stored the
  // body. Example: attempt 1 stores it but the answer is lost, attempt 2 gets 412 because the key
  // is now taken, the bytes match, and the write is reported as Written.
  if (earlier_attempt_failed(n, f) && stored_bytes_equal(storage, key, body)) {
    found_stored(receipt);
    return ConditionalWrite::Written;
  }
  return err(S3Error::conflict());
}

}  // namespace

Result<Bytes, S3Error> get_object(const S3Storage& storage, std::string_view key,
                                  const ReadLimit& limit, std::string* etag) {
  return with_retry<Bytes>(storage.client().options(), [&](int) -> Result<Bytes, S3Error> {
    S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
    req.max_body = limit.max_bytes;
    auto r = storage.client().send(req);
    if (r.ok()) {
      // The caller's tag is touched only on success; after an error it still holds whatever it
      // held before.
      if (etag != nullptr) {
        const std::string* tag = r->find_header("etag");
        *etag = tag != nullptr ? *tag : std::string();
      }
      return std::move(r.value().body);
    }
    const S3Failure& f = r.error();
    if (f.is_status(404)) return err(S3Error::not_found(std::string(key)));
    if (f.kind == S3Failure::Kind::TooLarge) return err(too_large_error(limit));
    return err(read_failed(f));
  });
}

Status<S3Error> put_object(const S3Storage& storage, std::string_view key, ByteView body,
                           bool create_only, WriteReceipt* receipt) {
  return with_retry<Unit>(storage.client().options(), [&](int n) -> Status<S3Error> {
    // Without create_only the header name is empty, so the "*" is dropped and the write
    // overwrites.
    auto r = send_put(storage, key, body, create_only ? "if-none-match" : "", "*");
    if (r.ok()) {
      take_receipt(*r, receipt);
      return kOk;
    }
    const S3Failure& f = r.error();
    if (f.is_status(412)) {
      // Only a create-only write is read back. A 412 to a plain overwrite cannot come from a
      // condition sent here, so it is a conflict at once.
      if (create_only && earlier_attempt_failed(n, f) && stored_bytes_equal(storage, key, body)) {
        found_stored(receipt);
        return kOk;
      }
      return err(S3Error::conflict());
    }
    return err(failed(f));
  });
}

Result<ConditionalGetResult, S3Error> get_object_if_changed(const S3Storage& storage,
                                                            std::string_view key,
                                                            std::optional<std::string_view> etag,
                                                            const ReadLimit& limit,
                                                            std::optional<UtcTime>* answered_at) {
  S3Request req{S3Operation::GetObject, storage.bucket(), key, {}, {}, {}};
  req.max_body = limit.max_bytes;
  // An empty tag would ask for "anything but the empty tag": read unconditionally.
  if (etag && !etag->empty()) req.headers.emplace_back("if-none-match", std::string(*etag));
  auto r = storage.client().send(req);
  // Filled before the outcomes part, so the caller gets the service's clock for a 304 or another
  // failure too, from the failure's own record.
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
  // The client reports a 304 as a failure, so the unchanged case has to be picked out here, before
  // the general error mapping.
  if (f.is_status(304)) return ConditionalGetResult{ConditionalGetResult::NotModified{}};
  if (f.is_status(404)) return err(S3Error::not_found(std::string(key)));
  if (f.kind == S3Failure::Kind::TooLarge) return err(too_large_error(limit));
  return err(read_failed(f));
}

Result<ConditionalWrite, S3Error> put_object_if_match(const S3Storage& storage,
                                                      std::string_view key, ByteView body,
                                                      std::string_view etag,
                                                      WriteReceipt* receipt) {
  // No request is sent for an empty tag: there is no condition to check, and a PUT without one
  // would overwrite whatever is there.
  if (etag.empty()) return ConditionalWrite::NotImplemented;
  ServiceQuirks& quirks = storage.client().quirks();
  return with_retry<ConditionalWrite>(
      storage.client().options(), [&](int n) -> Result<ConditionalWrite, S3Error> {
        // Asked anew in each attempt, so a form of the tag learned meanwhile is used by the next
        // one.
        const std::string sent = quirks.if_match_value(etag);
        auto r = send_put(storage, key, body, "if-match", sent);
        if (r.ok()) {
          take_receipt(*r, receipt);
          return ConditionalWrite::Written;
        }
        const S3Failure& f = r.error();
        if (f.is_status(501)) return ConditionalWrite::NotImplemented;
        if (!f.is_status(412)) return err(failed(f));
        if (earlier_attempt_failed(n, f) && stored_bytes_equal(storage, key, body)) {
          found_stored(receipt);
          return ConditionalWrite::Written;
        }
        const std::string bare = bare_etag(etag);
        // The tag already went out in its bare form, so there is no other spelling left to try and
        // the refusal stands.
        if (sent == bare) return err(S3Error::conflict());
        // Refused with the quoted tag: does the object still carry it?
        auto head = storage.client().send(
            S3Request{S3Operation::HeadObject, storage.bucket(), key, {}, {}, {}});
        const std::string* current = head.ok() ? head->find_header("etag") : nullptr;
        // Both sides are compared bare, so quotes alone make no difference. A HEAD that fails or
        // carries no tag cannot show that the object is unchanged, and the conflict stands.
        if (current == nullptr || bare_etag(*current) != bare) return err(S3Error::conflict());
        // The second PUT is still conditional: the HEAD only shows that a retry is worthwhile, and
        // a change made after it is left for the service to refuse.
        auto again = send_put(storage, key, body, "if-match", bare);
        if (again.ok()) {
          take_receipt(*again, receipt);
          // Learned only once the bare tag has been accepted where the quoted one was refused; a
          // second refusal teaches nothing.
          quirks.learn(ServiceQuirks::Quirk::BareIfMatchTag);
          return ConditionalWrite::Written;
        }
        if (again.error().is_status(501)) return ConditionalWrite::NotImplemented;
        if (again.error().is_status(412)) return err(S3Error::conflict());
        return err(failed(again.error()));
      });
}

Result<ConditionalWrite, S3Error> put_object_if_absent(const S3Storage& storage,
                                                       std::string_view key, ByteView body,
                                                       WriteReceipt* receipt) {
  return with_retry<ConditionalWrite>(storage.client().options(),
                                      [&](int n) -> Result<ConditionalWrite, S3Error> {
                                        auto r = send_put(storage, key, body, "if-none-match", "*");
                                        if (r.ok()) {
                                          take_receipt(*r, receipt);
                                          return ConditionalWrite::Written;
                                        }
                                        const S3Failure& f = r.error();
                                        // Returned as a value rather than an error, so the caller
                                        // can tell a missing feature from a failed write.
                                        if (f.is_status(501))
                                          return ConditionalWrite::NotImplemented;
                                        if (f.is_status(412))
                                          return refused(storage, key, body, n, f, receipt);
                                        return err(failed(f));
                                      });
}

}  // namespace tavilund
