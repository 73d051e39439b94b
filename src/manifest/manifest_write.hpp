// Writing the manifest, and the write order that every change of it follows:
//
//   1. (the command holds the AppState read lock)
//   2. lock the session's manifest write mutex
//   3. acquire_manifest_lock; on failure unlock and return its error. From
//      here until step 7 the lock is kept fresh (manifest/manifest_lock_hold.hpp),
//      so a long change is never taken over as stale
//   4. fetch_manifest_shared: a fresh read under the lock, with the stored
//      object's entity tag; a change that edits the fetch gets a copy of its
//      own (as fetch_manifest_tagged gives), one that only reads it until it
//      knows what to change makes that copy itself
//   5. the change: the caller's checks and edits of the fetched manifest; an
//      error ends the change without saving
//   6. confirm the lock is still this change's, then save the manifest,
//      conditional on the tag of step 4 (If-Match, or If-None-Match "*" when
//      no manifest object existed); where the store kept that condition by a
//      look, the save is confirmed by reading it back (SaveCheck)
//   7. release_manifest_lock, whatever steps 4 to 6 gave
//   8. unlock the write mutex and return the outcome of steps 4 to 6; a save
//      found written over (ManifestSave::Overwritten) makes the change again
//      from step 2 after kChangeRetryPause, kChangeTries times in all, and
//      then fails with kChangeUnconfirmedText (a try whose lock is busy
//      counts as one). The change is run on each try's fresh fetch, so it
//      must find its own earlier try in it (an entry it wrote, exactly) and
//      take it as made.
//
// The condition of step 6 closes the gaps of the lock object alone: two
// members that both took over a stale lock and both read back their own
// token, or a holder so slow that its lock went stale and was taken over,
// cannot overwrite each other's change. A refused condition fails the change
// with kWorkspaceGrabbedText and saves nothing. Where the service does not do
// conditional writes, the store keeps the condition by a look right before a
// plain write (and where the stored object has no entity tag to match, writes
// plainly); such a save writes one diagnostic line, and is confirmed by a
// read after a pause: the lock objects of two members who both wrote theirs
// plainly within a request's time are told apart by their verification
// (manifest/manifest_lock.hpp), and the read-back catches a member whose
// write of the lock arrived later than that.
//
// Work that does not change the manifest (blobs, lock objects, history) stays
// outside the write order.
//
// Thread-safety: any number of changes may run at once; within one process
// they take turns on the write mutex, between members on the lock object.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/manifest_lock_hold.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// The diagnostic of a manifest written without the service checking its
// condition (the service does not do conditional writes, or the stored
// manifest carries no entity tag to match).
inline constexpr std::string_view kUnconditionalManifestWriteLine =
    "Manifest written without a write condition: the storage service cannot check one";

// A change of the index that the store could not check, and that a read
// afterwards could not show standing, after every try (kChangeTries).
inline constexpr std::string_view kChangeUnconfirmedText =
    "Your change could not be confirmed: this storage cannot check writes, and another member "
    "changed the workspace at the same moment. Refresh the file list to see whether it was made.";

// How often a change whose save was written over is made again from the
// start (the first try included), and the pause before each new try.
inline constexpr int kChangeTries = 3;
inline constexpr std::chrono::milliseconds kChangeRetryPause{250};
// The pause after a save the store kept by a look, before it is read back.
inline constexpr std::chrono::milliseconds kSaveConfirmPause{100};

// Seals the compact JSON of `manifest` under the session's key and writes it
// over ".tavilund/manifest.enc" without any condition. Returns ok (the cache
// then holds `manifest` with the entity tag the write answered, see
// keep_written_manifest), AppError::Manifest (ManifestError carrying the
// CryptoError) when sealing fails, or AppError::S3 when the write fails (the
// cache is untouched). It checks neither the manifest lock nor the stored
// tag: holding the lock is the caller's duty.
Status<AppError> save_manifest(const SessionView& session, const Manifest& manifest);

// The same write, made only while the stored object is still the one the
// caller read: `stored_etag` is its entity tag, or std::nullopt when no
// manifest object existed. Returns as save_manifest, or
// AppError::Message kWorkspaceGrabbedText when the object changed meanwhile
// (nothing is written).
Status<AppError> save_manifest_if_unchanged(const SessionView& session, const Manifest& manifest,
                                            const std::optional<std::string>& stored_etag);

// What a conditional save of the manifest came to when it did not fail.
enum class ManifestSave {
  Saved,    // written (the cache then holds it)
  Refused,  // the stored object is no longer the one read: nothing was
            // written, and a write made on that read never will be
  // Written where the store kept the condition by a look, and a read after
  // it showed an index that does not hold the change, or a manifest lock that
  // is no longer this change's: another member's write may have replaced it
  // (or will). The change is to be made again from the start.
  Overwritten,
};

// How a save that the store kept by a look (ConditionalWrite::Looked) is
// confirmed: after kSaveConfirmPause the index is read back, and must be
// the one written or a later one that holds the change (`holds`, given the
// manifest written and the one found), and then the manifest lock must still
// carry `lock_token`. Any member whose lock landed after that read fetches
// an index that holds the change.
struct SaveCheck {
  std::string_view lock_token;
  json::FunctionRef<bool(const Manifest& written, const Manifest& found)> holds;
};

// True when `found` holds the change that turned `before` into `after`: every
// entry `after` added or changed is in `found` exactly so, every entry it
// removed is absent, and the salt is `after`'s.
bool holds_change(const Manifest& before, const Manifest& after, const Manifest& found);

// save_manifest_if_unchanged that answers a refused condition as Refused
// rather than as an error, for a caller that acts on it, and confirms a save
// the store kept by a look as `check` says. Returns Saved, Refused,
// Overwritten, or the errors of save_manifest (AppError::S3 when the outcome
// of the write is not known: the service did not answer its last attempt).
AppResult<ManifestSave> save_manifest_conditionally(const SessionView& session,
                                                    const Manifest& manifest,
                                                    const std::optional<std::string>& stored_etag,
                                                    const SaveCheck& check);

namespace detail {
Status<AppError> run_write_order(const SessionView& session,
                                 json::FunctionRef<Status<AppError>(Manifest&)> change);
// The same order; the change sees the whole fresh fetch (its manifest is the
// one saved) and the hold of the manifest lock, and answers whether the
// manifest is to be saved.
Status<AppError> run_write_order_fetched(
    const SessionView& session,
    json::FunctionRef<AppResult<bool>(FetchedManifest&, ManifestLockHold&)> change);
// The same order; the change reads the fresh fetch as the cache shares it
// (nothing of it is copied for the change) and answers the manifest to save,
// or none to save nothing.
Status<AppError> run_write_order_shared(
    const SessionView& session,
    json::FunctionRef<AppResult<std::optional<Manifest>>(const SharedManifest&, ManifestLockHold&)>
        change);
// run_write_order with `after_save` run once the save succeeded, before the
// manifest lock is released.
Status<AppError> run_write_order_then(const SessionView& session,
                                      json::FunctionRef<Status<AppError>(Manifest&)> change,
                                      json::FunctionRef<void()> after_save);
}  // namespace detail

// Steps 2, 3, 7 and 8 of the write order around `body` (no arguments, or the
// ManifestLockHold, -> Status<AppError> or AppResult<T>): for work that must
// see the manifest while no member can commit to it, without necessarily
// changing it. The lock is kept fresh while `body` runs; a body that takes a
// step it cannot undo asks hold.confirm() first. Returns the acquisition's
// error, or what `body` returned; the lock object is released and the mutex
// unlocked on every way out.
template <typename Body>
auto with_manifest_lock(const SessionView& session, Body&& body) {
  const std::lock_guard<std::mutex> in_order(session.manifest_write_lock);
  if constexpr (std::is_invocable_v<Body&, ManifestLockHold&>) {
    using R = std::invoke_result_t<Body&, ManifestLockHold&>;
    auto hold = ManifestLockHold::acquire(session);
    if (!hold.ok()) return R(err(std::move(hold).error()));
    return body(**hold);
  } else {
    using R = std::invoke_result_t<Body&>;
    auto hold = ManifestLockHold::acquire(session);
    if (!hold.ok()) return R(err(std::move(hold).error()));
    return body();
  }
}

// Runs `change` (Manifest& -> Status<AppError> or AppResult<T>) inside the
// write order above. Returns what the change returned when the manifest was
// saved; the error of the acquisition, the fetch, the change or the save
// otherwise. The manifest lock is always released and the write mutex
// unlocked before it returns.
template <typename Change>
auto change_manifest(const SessionView& session, Change&& change)
    -> std::invoke_result_t<Change&, Manifest&> {
  using R = std::invoke_result_t<Change&, Manifest&>;
  std::optional<R> out;
  auto step = [&](Manifest& manifest) -> Status<AppError> {
    out.emplace(change(manifest));
    if (!out->ok()) return err(out->error());
    return kOk;
  };
  auto status = detail::run_write_order(session, step);
  if (!status.ok()) return err(std::move(status).error());
  return std::move(*out);
}

// change_manifest (with a change that answers Status<AppError>) that runs
// `after_save` (no arguments, no result) once the manifest is saved, while
// the manifest lock is still held: for work on objects that another member's
// commit could otherwise race (deleting the objects of a removed entry).
template <typename Change, typename After>
Status<AppError> change_manifest_then(const SessionView& session, Change&& change,
                                      After&& after_save) {
  auto step = [&](Manifest& manifest) -> Status<AppError> { return change(manifest); };
  auto after = [&] { after_save(); };
  return detail::run_write_order_then(session, step, after);
}

// change_manifest_if for a change that needs more of the fresh fetch than its
// manifest (when the store answered it, say) or the hold of the manifest lock
// (to confirm it before a step that cannot be undone): `change` takes
// (FetchedManifest&, ManifestLockHold&, bool& save); the fetched manifest is
// the one saved.
template <typename Change>
auto change_fetched_manifest_if(const SessionView& session, Change&& change)
    -> std::invoke_result_t<Change&, FetchedManifest&, ManifestLockHold&, bool&> {
  using R = std::invoke_result_t<Change&, FetchedManifest&, ManifestLockHold&, bool&>;
  std::optional<R> out;
  auto step = [&](FetchedManifest& fetched, ManifestLockHold& hold) -> AppResult<bool> {
    bool save = true;
    out.emplace(change(fetched, hold, save));
    if (!out->ok()) return err(out->error());
    return save;
  };
  auto status = detail::run_write_order_fetched(session, step);
  if (!status.ok()) return err(std::move(status).error());
  return std::move(*out);
}

// change_fetched_manifest_if for a change that only reads the fresh fetch
// until it knows what to change, and makes its own copy to change (beside
// other work, say): `change` takes (const SharedManifest&, ManifestLockHold&,
// std::optional<Manifest>& to_save), gets to_save empty and fills it with the
// manifest to save, which must be the fetched one with the change's edits
// (the save is conditional on the fetched tag as in every change). Left
// empty, nothing is written. Returns as change_fetched_manifest_if.
template <typename Change>
auto change_shared_manifest_if(const SessionView& session, Change&& change)
    -> std::invoke_result_t<Change&, const SharedManifest&, ManifestLockHold&,
                            std::optional<Manifest>&> {
  using R = std::invoke_result_t<Change&, const SharedManifest&, ManifestLockHold&,
                                 std::optional<Manifest>&>;
  std::optional<R> out;
  auto step = [&](const SharedManifest& fetched,
                  ManifestLockHold& hold) -> AppResult<std::optional<Manifest>> {
    std::optional<Manifest> to_save;
    out.emplace(change(fetched, hold, to_save));
    if (!out->ok()) return err(out->error());
    return to_save;
  };
  auto status = detail::run_write_order_shared(session, step);
  if (!status.ok()) return err(std::move(status).error());
  return std::move(*out);
}

// change_manifest for changes that may turn out to change nothing: `change`
// (Manifest&, bool& save -> Status<AppError> or AppResult<T>) gets save = true
// and may clear it; the manifest is then not written, while the lock object is
// still taken and released. Returns what the change returned (after a save
// that succeeded, when one was made); otherwise as change_manifest.
template <typename Change>
auto change_manifest_if(const SessionView& session, Change&& change)
    -> std::invoke_result_t<Change&, Manifest&, bool&> {
  return change_fetched_manifest_if(session,
                                    [&](FetchedManifest& fetched, ManifestLockHold&, bool& save) {
                                      return change(fetched.manifest, save);
                                    });
}

}  // namespace tavilund
