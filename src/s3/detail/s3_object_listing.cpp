/*
 * Sends the HEAD, DELETE and ListObjectsV2 requests and turns each answer into a value or an
 * S3Error. list_objects_page builds and parses one listing request and still reports a raw
 * S3Failure; s3_list_page and s3_list_from call it, convert that failure with operation_failure
 * and move the entries out through append_listed. No state is kept between calls: a listing goes
 * on only when the caller hands the returned `next` back as the token of its next request.
 */
#include "s3/detail/s3_object_listing.hpp"

#include "s3/detail/s3_error_of.hpp"
#include "s3/http_date.hpp"

namespace tavilund::detail {

Result<ListPage, S3Failure> list_objects_page(const S3Storage& storage, std::string_view prefix,
                                              const std::optional<std::string>& token,
                                              std::optional<int> max_keys,
                                              std::string_view start_after) {
  S3Request req{S3Operation::ListObjectsV2, storage.bucket(), "", {}, {}, {}};
  req.query.emplace_back("list-type", "2");
  if (!prefix.empty()) req.query.emplace_back("prefix", std::string(prefix));
  if (!start_after.empty()) req.query.emplace_back("start-after", std::string(start_after));
  if (token) req.query.emplace_back("continuation-token", *token);
  if (max_keys) req.query.emplace_back("max-keys", std::to_string(*max_keys));
  auto r = storage.client().send(req);
  if (!r.ok()) return err(std::move(r).error());
  const Bytes& body = r->body;
  auto page = parse_list_bucket_result(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!page.ok()) {
    // The request itself succeeded, so there is no failure to pass on and one is built here. The
    // parser's text goes into `description`, which friendly_s3_error does not show for this kind:
    // the user reads "response error".
    S3Failure f;
    f.kind = S3Failure::Kind::Response;
    f.operation = S3Operation::ListObjectsV2;
    f.description = page.error();
    return err(std::move(f));
  }
  // The service's own Date travels with the page, so that append_listed can put it on each object;
  // without the header it stays empty.
  const std::string* date = r->find_header("date");
  page->answered_at = date != nullptr ? parse_http_date(*date) : std::nullopt;
  return std::move(page).value();
}

namespace {

// The error for a page that cannot be continued. No request failed, so a Response failure is made
// up to get the same text as an unreadable answer.
S3Error listing_loops() {
  S3Failure f;
  f.kind = S3Failure::Kind::Response;
  f.operation = S3Operation::ListObjectsV2;
  return operation_failure(f);
}

// A missing or unreadable time gives no time instead of failing the whole listing. The second
// field is set to 0, so a time ending in 10:00:00.750 is kept as 10:00:00, the whole-second
// precision that HTTP dates have.
std::optional<UtcTime> listed_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t.ok()) return std::nullopt;
  return UtcTime{t->seconds, 0};
}

// Moves keys and tags out of the page, so its entries must not be read afterwards. The truncation
// flag and the continuation token are left alone; s3_list_from reads them after this call.
void append_listed(ListPage& page, std::vector<ListedObject>& out) {
  for (ListPageEntry& entry : page.entries) {
    if (!entry.key) continue;
    out.push_back(ListedObject{std::move(*entry.key), listed_time(entry.last_modified),
                               std::move(entry.etag), page.answered_at, entry.size});
  }
}

}  // namespace

Result<HeadObjectResult, S3Error> s3_head(const S3Storage& storage, std::string_view key) {
  auto r =
      storage.client().send(S3Request{S3Operation::HeadObject, storage.bucket(), key, {}, {}, {}});
  if (r.ok()) {
    const std::string* tag = r->find_header("etag");
    const std::string* changed = r->find_header("last-modified");
    const std::string* date = r->find_header("date");
    return HeadObjectResult{true, tag != nullptr ? *tag : std::string(),
                            changed != nullptr ? parse_http_date(*changed) : std::nullopt,
                            date != nullptr ? parse_http_date(*date) : std::nullopt};
  }
  // A 404 is a valid outcome here, told by the default result. A HEAD answer carries no body, so a
  // missing bucket cannot be told from a missing key.
  if (r.error().is_status(404)) return HeadObjectResult{};
  return err(operation_failure(r.error()));
}

Status<S3Error> s3_delete(const S3Storage& storage, std::string_view key) {
  auto r = storage.client().send(
      S3Request{S3Operation::DeleteObject, storage.bucket(), key, {}, {}, {}});
  if (r.ok()) return kOk;
  return err(operation_failure(r.error()));
}

Result<ConditionalDelete, S3Error> s3_delete_if_match(const S3Storage& storage,
                                                      std::string_view key, std::string_view etag) {
  S3Request req{S3Operation::DeleteObject, storage.bucket(), key, {}, {}, {}};
  if (!etag.empty()) {
    req.headers.emplace_back("if-match", storage.client().quirks().if_match_value(etag));
  }
  auto r = storage.client().send(req);
  if (r.ok()) return ConditionalDelete::Deleted;
  const S3Failure& f = r.error();
  if (f.is_status(404)) return ConditionalDelete::Gone;
  if (f.is_status(412)) return ConditionalDelete::Changed;
  // Only a request that carried the condition is repeated without it. With an empty tag the first
  // request was already plain, so its 501 is reported as a failure.
  if (f.is_status(501) && !etag.empty()) {
    TAVI_TRY_VOID(s3_delete(storage, key));
    return ConditionalDelete::Deleted;
  }
  return err(operation_failure(f));
}

Result<std::vector<ListedObject>, S3Error> s3_list_page(const S3Storage& storage,
                                                        std::string_view prefix, int max_keys) {
  // Whether the page was truncated is not passed on, so a caller cannot tell from the result that
  // more objects exist.
  auto page = list_objects_page(storage, prefix, std::nullopt, max_keys);
  if (!page.ok()) return err(operation_failure(page.error()));
  std::vector<ListedObject> out;
  append_listed(*page, out);
  return out;
}

Result<ListedPage, S3Error> s3_list_from(const S3Storage& storage, std::string_view prefix,
                                         const ListFrom& from) {
  std::optional<std::string> token;
  if (!from.token.empty()) token = std::string(from.token);
  // A token already holds the position in the listing, so start-after goes out only without one. A
  // `max_keys` of 0 or less leaves the parameter out and the service picks the page size.
  auto page = list_objects_page(storage, prefix, token,
                                from.max_keys > 0 ? std::optional(from.max_keys) : std::nullopt,
                                token ? std::string_view() : from.start_after);
  if (!page.ok()) return err(operation_failure(page.error()));
  ListedPage out;
  append_listed(*page, out.objects);
  if (!page->is_truncated) return out;
  // On a first request `token` holds nothing and so differs from the next token, which is known to
  // have a value by then. Asked with "t1" and answered with "t1", the listing would get the same
  // page again.
  if (!page->next_continuation_token || page->next_continuation_token->empty() ||
      page->next_continuation_token == token) {
    return err(listing_loops());
  }
  out.next = std::move(*page->next_continuation_token);
  return out;
}

}  // namespace tavilund::detail
