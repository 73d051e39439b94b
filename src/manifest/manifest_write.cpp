#include "manifest/manifest_write.hpp"

#include <mutex>

#include "crypto/sealed.hpp"
#include "lib/clock.hpp"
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

// A save the store kept by a look: `written` went out with the tag `etag`
// answered. Kept in the cache as written, so that the read after the pause
// is answered 304 while it is still the index; otherwise the index found
// must hold the change, and the manifest lock must still be this change's.
ManifestSave confirm_looked_save(const SessionView& session, Manifest written, std::string etag,
                                 const SaveCheck& check) {
  auto ours = std::make_shared<const Manifest>(std::move(written));
  keep_written_manifest(session.manifest_cache, ours, std::move(etag));
  session.clock.pause(kSaveConfirmPause);
  auto found = fetch_manifest_shared(session);
  if (!found.ok() || !found->etag) return ManifestSave::Overwritten;
  if (found->manifest != ours && !check.holds(*ours, *found->manifest)) {
    return ManifestSave::Overwritten;
  }
  auto lock = get_object(session.storage, kManifestLockKey, kManifestLockReadLimit);
  if (!lock.ok() || !manifest_lock_carries(*lock, check.lock_token)) {
    return ManifestSave::Overwritten;
  }
  return ManifestSave::Saved;
}

// save_manifest_conditionally with the manifest the cache then keeps handed
// over, so that a change's own manifest is not copied there. Without a
// check, a save kept by a look is not read back.
AppResult<ManifestSave> save_conditionally(const SessionView& session, Manifest manifest,
                                           const std::optional<std::string>& stored_etag,
                                           const SaveCheck* check) {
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
  // Kept by the store's look, not by the service: said once per save, and
  // confirmed by a read afterwards.
  if (written.value() == ConditionalWrite::Looked) {
    log_line(kUnconditionalManifestWriteLine);
    if (check != nullptr) {
      return confirm_looked_save(session, std::move(manifest), std::move(receipt.etag), *check);
    }
  }
  keep_written_manifest(session.manifest_cache, std::move(manifest), std::move(receipt.etag));
  return ManifestSave::Saved;
}

Status<AppError> refused_as_grabbed(AppResult<ManifestSave> saved) {
  TAVI_TRY(const ManifestSave outcome, std::move(saved));
  if (outcome == ManifestSave::Refused) return err(workspace_grabbed());
  return kOk;
}

bool same_entry_at(const Manifest& m, const std::string& id, const FileEntry* entry) {
  const auto it = m.files.find(id);
  if (entry == nullptr) return it == m.files.end();
  return it != m.files.end() && it->second == *entry;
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

bool holds_change(const Manifest& before, const Manifest& after, const Manifest& found) {
  if (found.salt != after.salt) return false;
  for (const auto& [id, entry] : after.files) {
    if (same_entry_at(before, id, &entry)) continue;
    if (!same_entry_at(found, id, &entry)) return false;
  }
  for (const auto& [id, entry] : before.files) {
    if (!after.files.contains(id) && !same_entry_at(found, id, nullptr)) return false;
  }
  return true;
}

AppResult<ManifestSave> save_manifest_conditionally(const SessionView& session,
                                                    const Manifest& manifest,
                                                    const std::optional<std::string>& stored_etag,
                                                    const SaveCheck& check) {
  return save_conditionally(session, manifest, stored_etag, &check);
}

Status<AppError> save_manifest_if_unchanged(const SessionView& session, const Manifest& manifest,
                                            const std::optional<std::string>& stored_etag) {
  return refused_as_grabbed(save_conditionally(session, manifest, stored_etag, nullptr));
}

namespace detail {
namespace {

AppError change_unconfirmed() {
  return AppError::refusal(AppError::Message::About::Unconfirmed,
                           std::string(kChangeUnconfirmedText));
}

// Steps 2 to 8 of the write order, once for every form of change: the
// change reads the fresh fetch as the cache shares it and answers the
// manifest to save, or none; `after_save` runs once a save succeeded, before
// the manifest lock is released. A save found written over is made again
// from the start (see the header).
Status<AppError> write_order(
    const SessionView& session,
    json::FunctionRef<AppResult<std::optional<Manifest>>(const SharedManifest&, ManifestLockHold&)>
        change,
    json::FunctionRef<void()> after_save) {
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) session.clock.pause(kChangeRetryPause);
    bool ran = false;
    bool overwritten = false;
    auto status = with_manifest_lock(session, [&](ManifestLockHold& hold) -> Status<AppError> {
      ran = true;
      TAVI_TRY(const SharedManifest fetched, fetch_manifest_shared(session));
      TAVI_TRY(std::optional<Manifest> to_save, change(fetched, hold));
      if (!to_save) return kOk;
      TAVI_TRY_VOID(hold.confirm());
      const auto holds = [&fetched](const Manifest& written, const Manifest& found) {
        return holds_change(*fetched.manifest, written, found);
      };
      // The manifest to save is the change's and is not looked at again: the
      // cache takes it as it is.
      const SaveCheck check{hold.token(), holds};
      TAVI_TRY(const ManifestSave saved,
               save_conditionally(session, std::move(*to_save), fetched.etag, &check));
      if (saved == ManifestSave::Refused) return err(workspace_grabbed());
      if (saved == ManifestSave::Overwritten) {
        overwritten = true;
        return kOk;
      }
      after_save();
      return kOk;
    });
    // A try after the first whose lock could not be taken (its holder is the
    // member whose write came between) is a try all the same.
    const bool again = overwritten || (attempt > 1 && !ran);
    if (!again) return status;
    if (attempt == kChangeTries) return err(change_unconfirmed());
  }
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
