#include "manifest/manifest_write.hpp"

#include <mutex>

#include "crypto/sealed.hpp"
#include "lib/log.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "s3/object_store.hpp"

namespace tavilund {
namespace {

// The sealed manifest: its compact JSON written into one buffer between the
// room for the nonce and the tag, and sealed there.
struct SealedManifest {
  std::string bytes;
  ByteView view() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
};

AppResult<SealedManifest> seal(const SessionView& session, const Manifest& manifest) {
  SealedManifest out{serialize_manifest_framed(manifest, kSealedFront, kSealedBack)};
  auto sealed = encrypt_in_place(
      std::span(reinterpret_cast<std::uint8_t*>(out.bytes.data()), out.bytes.size()),
      session.master_key);
  if (!sealed.ok()) return err(AppError(ManifestError{std::move(sealed).error()}));
  return out;
}

// save_manifest_conditionally with the manifest the cache then keeps handed
// over, so that a change's own manifest is not copied there.
AppResult<ManifestSave> save_conditionally(const SessionView& session, Manifest manifest,
                                           const std::optional<std::string>& stored_etag) {
  TAVI_TRY(const SealedManifest sealed, seal(session, manifest));
  WriteReceipt receipt;
  auto written = stored_etag
                     ? put_object_if_match(session.storage, kManifestKey, sealed.view(),
                                           *stored_etag, &receipt)
                     : put_object_if_absent(session.storage, kManifestKey, sealed.view(), &receipt);
  if (!written.ok()) {
    if (written.error().is_conflict()) return ManifestSave::Refused;
    return err(AppError(std::move(written).error()));
  }
  // Kept by the store's look, not by the service: said once per save.
  if (written.value() == ConditionalWrite::Looked) log_line(kUnconditionalManifestWriteLine);
  keep_written_manifest(session.manifest_cache, std::move(manifest), std::move(receipt.etag));
  return ManifestSave::Saved;
}

Status<AppError> refused_as_grabbed(AppResult<ManifestSave> saved) {
  TAVI_TRY(const ManifestSave outcome, std::move(saved));
  if (outcome == ManifestSave::Refused) {
    return err(AppError::message(std::string(kWorkspaceGrabbedText)));
  }
  return kOk;
}

}  // namespace

Status<AppError> save_manifest(const SessionView& session, const Manifest& manifest) {
  TAVI_TRY(const SealedManifest sealed, seal(session, manifest));
  WriteReceipt receipt;
  auto written = put_object(session.storage, kManifestKey, sealed.view(), false, &receipt);
  if (!written.ok()) return err(AppError(std::move(written).error()));
  keep_written_manifest(session.manifest_cache, manifest, std::move(receipt.etag));
  return kOk;
}

AppResult<ManifestSave> save_manifest_conditionally(const SessionView& session,
                                                    const Manifest& manifest,
                                                    const std::optional<std::string>& stored_etag) {
  return save_conditionally(session, manifest, stored_etag);
}

Status<AppError> save_manifest_if_unchanged(const SessionView& session, const Manifest& manifest,
                                            const std::optional<std::string>& stored_etag) {
  return refused_as_grabbed(save_conditionally(session, manifest, stored_etag));
}

namespace detail {
namespace {

// Steps 2 to 8 of the write order, once for every form of change: the
// change reads the fresh fetch as the cache shares it and answers the
// manifest to save, or none; `after_save` runs once a save succeeded, before
// the manifest lock is released.
Status<AppError> write_order(
    const SessionView& session,
    json::FunctionRef<AppResult<std::optional<Manifest>>(const SharedManifest&, ManifestLockHold&)>
        change,
    json::FunctionRef<void()> after_save) {
  return with_manifest_lock(session, [&](ManifestLockHold& hold) -> Status<AppError> {
    TAVI_TRY(const SharedManifest fetched, fetch_manifest_shared(session));
    TAVI_TRY(std::optional<Manifest> to_save, change(fetched, hold));
    if (!to_save) return kOk;
    TAVI_TRY_VOID(hold.confirm());
    // The manifest to save is the change's and is not looked at again: the
    // cache takes it as it is.
    TAVI_TRY_VOID(
        refused_as_grabbed(save_conditionally(session, std::move(*to_save), fetched.etag)));
    after_save();
    return kOk;
  });
}

// write_order for a change that edits a copy of its own of the fetch (the
// FetchedManifest that fetch_manifest_tagged would give) and says whether to
// save it.
Status<AppError> write_order_on_copy(
    const SessionView& session,
    json::FunctionRef<AppResult<bool>(FetchedManifest&, ManifestLockHold&)> change,
    json::FunctionRef<void()> after_save) {
  auto on_copy = [&](const SharedManifest& shared,
                     ManifestLockHold& hold) -> AppResult<std::optional<Manifest>> {
    FetchedManifest fetched{*shared.manifest, shared.etag, shared.answered_at};
    TAVI_TRY(const bool save, change(fetched, hold));
    if (!save) return std::optional<Manifest>();
    return std::optional<Manifest>(std::move(fetched.manifest));
  };
  return write_order(session, on_copy, after_save);
}

constexpr auto kNothingAfter = [] {};

}  // namespace

Status<AppError> run_write_order_shared(
    const SessionView& session,
    json::FunctionRef<AppResult<std::optional<Manifest>>(const SharedManifest&, ManifestLockHold&)>
        change) {
  auto nothing = kNothingAfter;
  return write_order(session, change, nothing);
}

Status<AppError> run_write_order(const SessionView& session,
                                 json::FunctionRef<Status<AppError>(Manifest&)> change) {
  auto nothing = kNothingAfter;
  return run_write_order_then(session, change, nothing);
}

Status<AppError> run_write_order_fetched(
    const SessionView& session,
    json::FunctionRef<AppResult<bool>(FetchedManifest&, ManifestLockHold&)> change) {
  auto nothing = kNothingAfter;
  return write_order_on_copy(session, change, nothing);
}

Status<AppError> run_write_order_then(const SessionView& session,
                                      json::FunctionRef<Status<AppError>(Manifest&)> change,
                                      json::FunctionRef<void()> after_save) {
  auto always = [&](FetchedManifest& fetched, ManifestLockHold&) -> AppResult<bool> {
    TAVI_TRY_VOID(change(fetched.manifest));
    return true;
  };
  return write_order_on_copy(session, always, after_save);
}

}  // namespace detail
}  // namespace tavilund
