/*
 * Joins a bucket name and a shared S3Client into an object store whose operations are forwarded to
 * the detail functions, with the handle itself as their first argument. Little is decided here:
 * get reduces a dated read to its body, service_put picks the request for a write mode, and
 * probe_forms carries a need found earlier into the quirks.
 */
#include "s3/s3_storage.hpp"

#include <sodium.h>

#include "s3/detail/s3_object_capped.hpp"
#include "s3/detail/s3_object_io.hpp"
#include "s3/detail/s3_object_listing.hpp"
#include "s3/write_conditions.hpp"

namespace tavilund {

// The order matters: the client must copy the secret before it is wiped, and it checks the bucket
// before that is moved into the handle. params is taken by value, so the wipe does not reach a
// string the caller still holds. sodium_memzero is used because an ordinary memset of a dying
// buffer may be optimised away.
S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options) {
  auto client = std::make_shared<const S3Client>(params, std::move(options));
  // The client keeps its own wiped copy; this one goes now.
  sodium_memzero(params.secret_key.data(), params.secret_key.size());
  return S3Storage(std::move(params.bucket), std::move(client));
}

Result<Bytes, S3Error> S3Storage::get(std::string_view key, const ReadLimit& limit,
                                      std::string* etag) const {
  // A failed read returns from here, so the caller's etag is written only on success.
  TAVI_TRY(DatedObject read, detail::s3_get_dated(*this, key, limit));
  if (etag != nullptr) *etag = std::move(read.etag);
  return std::move(read.body);
}

Result<DatedObject, S3Error> S3Storage::get_dated(std::string_view key,
                                                  const ReadLimit& limit) const {
  return detail::s3_get_dated(*this, key, limit);
}

Result<CappedObject, S3Error> S3Storage::get_capped(std::string_view key, std::uint64_t cap) const {
  return detail::s3_get_capped(*this, key, cap);
}

Result<ConditionalGetResult, S3Error> S3Storage::get_if_changed(
    std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
    std::optional<UtcTime>* answered_at) const {
  return detail::s3_get_if_changed(*this, key, etag, limit, answered_at);
}

Result<HeadObjectResult, S3Error> S3Storage::head(std::string_view key) const {
  return detail::s3_head(*this, key);
}

Result<std::vector<ListedObject>, S3Error> S3Storage::list_page(std::string_view prefix,
                                                                int max_keys) const {
  return detail::s3_list_page(*this, prefix, max_keys);
}

Result<ListedPage, S3Error> S3Storage::list_from(std::string_view prefix,
                                                 const ListFrom& from) const {
  return detail::s3_list_from(*this, prefix, from);
}

Result<WriteReceipt, S3Error> S3Storage::copy(std::string_view source_key,
                                              std::string_view target_key,
                                              std::string_view source_etag,
                                              std::chrono::milliseconds within) const {
  return detail::s3_copy(*this, source_key, target_key, source_etag, within);
}

Status<S3Error> S3Storage::remove(std::string_view key) const {
  return detail::s3_delete(*this, key);
}

std::unique_ptr<FormsProbe> S3Storage::probe_forms(const StoreForms& kept) const {
  // A signed payload is always taken: a kept need for one is heeded before
  // the first write.
  if (kept.signed_payloads) quirks().learn(ServiceQuirks::Quirk::SignedPayloads);
  return std::make_unique<WriteConditionProbe>(*this, kept);
}

Result<ServiceWrite, S3Error> S3Storage::service_put(std::string_view key, const PutBody& body,
                                                     PutMode mode, std::string_view etag, bool once,
                                                     WriteReceipt* receipt) const {
  // once matters only to Overwrite and etag only to IfMatch; the other modes ignore them. s3_put
  // yields no ServiceWrite of its own, so its success is reported as Stored, while the two
  // conditional writes return their own outcome.
  switch (mode) {
    case PutMode::Overwrite:
      TAVI_TRY_VOID(detail::s3_put(*this, key, body, once, receipt));
      return ServiceWrite::Stored;
    case PutMode::CreateOnly:
      return detail::s3_put_if_absent(*this, key, body, receipt);
    case PutMode::IfMatch:
      return detail::s3_put_if_match(*this, key, body, etag, receipt);
  }
  // Reached only when mode holds a value outside the enumerators, such as one cast from an
  // integer; nothing has been sent then.
  return err(S3Error::final_failure("unknown write mode"));
}

Result<ConditionalDelete, S3Error> S3Storage::service_remove_if_match(std::string_view key,
                                                                      std::string_view etag) const {
  return detail::s3_delete_if_match(*this, key, etag);
}

}  // namespace tavilund
