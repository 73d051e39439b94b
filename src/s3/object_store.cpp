// The promises of ObjectStore's conditional writes and deletes, made once for
// every store from what its service does (service_put, service_remove_if_match)
// and what the store has learned of it (quirks()).
#include "s3/object_store.hpp"

#include <utility>

#include "crypto/md5.hpp"
#include "s3/backoff.hpp"
#include "s3/entity_tag.hpp"
#include "s3/s3_options.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {
namespace {

using Quirk = ServiceQuirks::Quirk;

Status<S3Error> written(Result<ConditionalWrite, S3Error> put) {
  if (!put.ok()) return err(std::move(put).error());
  return kOk;
}

Release released_as(ConditionalDelete deleted) {
  switch (deleted) {
    case ConditionalDelete::Deleted:
      return Release::Released;
    case ConditionalDelete::Gone:
      return Release::Gone;
    case ConditionalDelete::Changed:
      return Release::Changed;
  }
  return Release::Changed;
}

}  // namespace

Result<ConditionalWrite, S3Error> ObjectStore::put(std::string_view key, const PutBody& body,
                                                   const PutRequest& request,
                                                   WriteReceipt* receipt) const {
  if (request.mode == PutMode::Overwrite) {
    TAVI_TRY(const ServiceWrite stored,
             service_put(key, body, PutMode::Overwrite, {}, false, receipt));
    (void)stored;
    return ConditionalWrite::Written;
  }
  const Quirk lacking =
      request.mode == PutMode::CreateOnly ? Quirk::NoCreateOnlyWrites : Quirk::NoIfMatchWrites;
  // An If-Match naming no tag is nothing the service could check.
  const bool sendable = request.mode == PutMode::CreateOnly || !request.etag.empty();
  if (sendable && !quirks().has(lacking)) {
    TAVI_TRY(const ServiceWrite sent,
             service_put(key, body, request.mode, request.etag, false, receipt));
    if (sent == ServiceWrite::Stored) return ConditionalWrite::Written;
    // The service has no such writes: known from now on, for every write.
    quirks().learn(lacking);
  }
  return put_after_look(key, body, request, receipt);
}

Result<ConditionalWrite, S3Error> ObjectStore::put_after_look(std::string_view key,
                                                              const PutBody& body,
                                                              const PutRequest& request,
                                                              WriteReceipt* receipt) const {
  if (request.mode == PutMode::CreateOnly) {
    TAVI_TRY(const HeadObjectResult there, head(key));
    if (there.exists) return err(S3Error::conflict());
  } else if (request.still != nullptr) {
    auto found = get(key, request.still->limit, nullptr);
    if (!found.ok() && !found.error().is_not_found()) return err(std::move(found).error());
    if (!request.still->is_still(found.ok() ? &found.value() : nullptr)) {
      return err(S3Error::conflict());
    }
  } else if (!request.etag.empty()) {
    TAVI_TRY(const HeadObjectResult there, head(key));
    if (!there.exists || !same_etag(there.etag, request.etag)) return err(S3Error::conflict());
  }
  TAVI_TRY(const ServiceWrite stored,
           service_put(key, body, PutMode::Overwrite, {}, false, receipt));
  (void)stored;
  return ConditionalWrite::Looked;
}

Result<ConditionalDelete, S3Error> ObjectStore::remove_if_match(std::string_view key,
                                                                std::string_view etag,
                                                                const StillCheck* still) const {
  const bool kept = !etag.empty() && quirks().has(Quirk::KeepsDeleteConditions);
  if (kept || still == nullptr) return service_remove_if_match(key, etag);
  // The service may delete whatever is there: only what the check accepts
  // goes, by the tag of the read that showed it.
  std::string tag;
  auto found = get(key, still->limit, &tag);
  if (!found.ok()) {
    if (found.error().is_not_found()) return ConditionalDelete::Gone;
    return err(std::move(found).error());
  }
  if (!still->is_still(&found.value())) return ConditionalDelete::Changed;
  return service_remove_if_match(key, tag);
}

Result<Release, S3Error> ObjectStore::release(std::string_view key, std::string_view etag,
                                              ByteView marker) const {
  if (etag.empty() || quirks().has(Quirk::KeepsDeleteConditions)) {
    TAVI_TRY(const ConditionalDelete deleted, service_remove_if_match(key, etag));
    return released_as(deleted);
  }
  // The marker takes the object's place for good: nothing deletes it, so no
  // delete can arrive late.
  if (!quirks().has(Quirk::NoIfMatchWrites)) {
    auto marked = service_put(key, marker, PutMode::IfMatch, etag, false, nullptr);
    if (marked.ok() && *marked == ServiceWrite::Stored) return Release::Released;
    if (!marked.ok()) {
      if (!marked.error().is_conflict()) return err(std::move(marked).error());
      // Changed, or gone (a write If-Match on a missing key is refused too),
      // or released by another member meanwhile: the marker stands.
      TAVI_TRY(const HeadObjectResult now, head(key));
      if (!now.exists) return Release::Gone;
      return bare_etag(now.etag) == md5_hex(marker) ? Release::Released : Release::Changed;
    }
    quirks().learn(Quirk::NoIfMatchWrites);
  }
  // No If-Match writes either: a look at the tag right before the delete,
  // which the service may carry out whatever the object holds.
  TAVI_TRY(const HeadObjectResult there, head(key));
  if (!there.exists) return Release::Gone;
  if (!same_etag(there.etag, etag)) return Release::Changed;
  TAVI_TRY(const ConditionalDelete deleted, service_remove_if_match(key, etag));
  TAVI_TRY_VOID(confirm_released(key, etag));
  return released_as(deleted);
}

bool ObjectStore::keeps_delete_conditions() const {
  return quirks().has(Quirk::KeepsDeleteConditions);
}

Status<S3Error> ObjectStore::confirm_released(std::string_view key, std::string_view etag) const {
  // Nothing but the look checked the delete: it is confirmed as a write the
  // store could not check is, by reads kReleaseConfirmPause apart, none of
  // which may show the released object. A read that fails shows nothing.
  for (int read = 1; read <= kReleaseConfirmReads; ++read) {
    if (read > 1) pause_for(options(), kReleaseConfirmPause);
    auto now = head(key);
    if (now.ok() && now->exists && same_etag(now->etag, etag)) {
      return err(S3Error::operation_failed(std::string(kStillThereText)));
    }
  }
  return kOk;
}

Status<S3Error> put_object(const ObjectStore& store, std::string_view key, const PutBody& body,
                           bool create_only, WriteReceipt* receipt) {
  const PutRequest request =
      create_only ? PutRequest{PutMode::CreateOnly, {}, nullptr} : PutRequest{};
  return written(store.put(key, body, request, receipt));
}

}  // namespace tavilund
