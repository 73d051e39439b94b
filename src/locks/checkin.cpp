#include "locks/checkin.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "lib/call_beside.hpp"
#include "lib/file_id.hpp"
#include "lib/json_writer.hpp"
#include "lib/local_file.hpp"
#include "lib/log.hpp"
#include "lib/path_text.hpp"
#include "lib/side_by_side.hpp"
#include "lib/task_runtime.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/manifest_lock_hold.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staged_content.hpp"
#include "s3/entity_tag.hpp"
#include "s3/object_store.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

constexpr std::uint32_t kMaxVersion = std::numeric_limits<std::uint32_t>::max();

AppError version_limit(std::string_view file_id) {
  return AppError::message("Version limit reached for file: " + std::string(file_id));
}

// The local copy to read: `file_path` unchanged, or the entry's working copy
// when no other checked-out file holds its name.
AppResult<std::filesystem::path> local_copy(const WorkspaceView& ws, const Manifest& manifest,
                                            std::string_view file_id, const FileEntry& entry,
                                            const std::optional<std::string>& file_path) {
  if (file_path) return std::filesystem::path(*file_path);
  TAVI_TRY(std::filesystem::path copy, working_copy_path(ws.workspace_dir, entry.name));
  TAVI_TRY(const auto holder,
           other_holder_of_name(ws.workspace_dir, manifest, file_id, entry.name));
  if (holder) return err(AppError::message(name_in_use_text(entry.name)));
  return copy;
}

bool describes(const FileEntry& entry, const RecordedVersion& version) {
  return entry.version == version.version && entry.checksum_sha256 == version.checksum;
}

// The versions this member's copy is known to stand on, as its records tell
// once settled against an index (settle_records).
struct Base {
  std::optional<std::string> record;       // the checksum record's text
  std::optional<RecordedVersion> version;  // the base record, when it agrees with `record`
  // A check-in of this copy whose outcome is not known yet: the index was
  // still before the version it would make.
  std::optional<RecordedVersion> pending;
  // A check-in of this copy whose outcome was never heard, and whose version
  // the index has passed since: it may or may not be one of the versions
  // before the index's.
  std::optional<RecordedVersion> missed;
  // The version an earlier check-in of this copy committed without hearing
  // so, found in the index now.
  std::optional<std::uint32_t> landed;

  // True when the copy stands on the version `entry` describes. A copy
  // without a record (never checked out here) knows no version, and is saved
  // over whatever the index holds; one whose records know no version (a
  // checkout of an older build) is judged by its checksum.
  bool stands_on(const FileEntry& entry) const {
    if (pending && describes(entry, *pending)) return true;
    if (!record) return true;
    if (version) return describes(entry, *version);
    return entry.checksum_sha256 == *record;
  }
  // An earlier check-in of this copy that may lie under `entry`'s version.
  std::optional<RecordedVersion> unconfirmed_under(const FileEntry& entry) const {
    for (const auto* earlier : {&missed, &pending}) {
      if (*earlier && entry.version > (*earlier)->version) return *earlier;
    }
    return std::nullopt;
  }
};

// Reads the copy's records and settles its pending record against `entry`,
// the index's entry of the file: a pending record the entry describes
// exactly (its version and checksum; for a record of an earlier build, which
// holds a checksum alone, its checksum and this member as the uploader) is a
// commit of this copy's, and the copy's records are brought up to it; one
// the index has passed (or one of an earlier build that it does not describe)
// never lands now and goes; one whose version the index has not reached yet
// stays.
Base settle_records(const WorkspaceView& ws, std::string_view file_id, const FileEntry& entry) {
  const std::filesystem::path& dir = ws.workspace_dir;
  Base base;
  base.record = load_checksum_record(dir, file_id);
  base.version = load_base_record(dir, file_id, base.record);
  const std::optional<PendingRecord> pending = load_pending_record(dir, file_id);
  if (!pending) return base;
  const bool exact = pending->version ? entry.version == *pending->version &&
                                            entry.checksum_sha256 == pending->checksum
                                      : entry.checksum_sha256 == pending->checksum &&
                                            entry.uploaded_by == ws.session.display_name;
  if (exact) {
    const RecordedVersion landed{entry.version, entry.checksum_sha256};
    if (auto w = write_checkout_records(dir, file_id, landed); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id,
                           display(w.error())));
    }
    base.record = landed.checksum;
    base.version = landed;
    base.landed = landed.version;
    return base;
  }
  if (pending->version && entry.version < *pending->version) {
    base.pending = RecordedVersion{*pending->version, pending->checksum};
    return base;
  }
  if (pending->version) base.missed = RecordedVersion{*pending->version, pending->checksum};
  remove_pending_record(dir, file_id);
  return base;
}

AppError newer_version(const FileEntry& entry, const std::filesystem::path& path,
                       const Base& base) {
  if (const auto earlier = base.unconfirmed_under(entry)) {
    return AppError::message(fmt::format(
        "{0} checked in a newer version of '{1}' while you had it checked out. Your check-in "
        "that could not be confirmed may have been saved as version {2} before {0}'s version "
        "{3}; this check-in saved nothing. Your copy stays at '{4}'. Check the file out again "
        "to get the newest version; your copy will be kept beside it.",
        entry.uploaded_by, entry.name, earlier->version, entry.version, path_to_text(path)));
  }
  return AppError::message(fmt::format(
      "{} checked in a newer version of '{}' while you had it checked out. Nothing was saved; "
      "your copy stays at '{}'. Check the file out again to get that version; your copy will be "
      "kept beside it.",
      entry.uploaded_by, entry.name, path_to_text(path)));
}

AppError staged_removed(const FileEntry& entry) {
  return AppError::message(fmt::format(
      "Your new version of '{}' was removed by another member's clean-up before it could be "
      "saved. Nothing was saved; check the file in again.",
      entry.name));
}

AppError unconfirmed(const FileEntry& entry) {
  return AppError::refusal(
      AppError::Message::About::Unconfirmed,
      fmt::format("The check-in of '{}' could not be confirmed: the storage did not answer in "
                  "time. Your copy is kept; check the file in again to finish it.",
                  entry.name),
      entry.name);
}

AppError overwritten(const FileEntry& entry) {
  return AppError::refusal(
      AppError::Message::About::Unconfirmed,
      fmt::format("The check-in of '{}' could not be confirmed: this storage cannot check writes, "
                  "and another member changed the workspace at the same moment. Your copy is "
                  "kept; check the file in again to finish it.",
                  entry.name),
      entry.name);
}

AppError saved_not_released(const FileEntry& committed, const AppError& failure) {
  // The storage's own text is a sentence of its own, which may end with its
  // period already.
  std::string why = display(failure);
  while (!why.empty() && why.back() == '.') why.pop_back();
  return AppError::message(fmt::format(
      "Your changes to '{}' were saved as version {}, but the lock could not be released: {}. "
      "Check the file in again to release it.",
      committed.name, committed.version, why));
}

AppError saved_earlier(const FileEntry& entry, std::uint32_t version, const AppError& then) {
  return AppError::message(fmt::format("Your earlier check-in of '{}' was saved as version {}. {}",
                                       entry.name, version, display(then)));
}

// A failure that decides against the check-in (a refusal), as opposed to a
// step the storage or the local disk could not make.
bool is_refusal(const AppError& e) {
  return std::holds_alternative<AppError::Message>(e.v) || std::holds_alternative<LockError>(e.v);
}

// How a check-in ended: saved (with what it met), or its error, and whether
// the pending record of its own commit is to stay (the commit could not be
// confirmed).
struct Ended {
  Status<AppError> status;
  bool pending_stays = false;
  std::optional<std::uint32_t> saved = std::nullopt;  // the version committed, once it was
  bool unlock_recorded = false;  // the "unlocked" line of its release was appended
};

bool same_tag(std::string_view a, std::string_view b) { return bare_etag(a) == bare_etag(b); }

// Releases the lock the check-in started from, right after the commit: `read`
// is a read of the lock object made after the commit, and the release is
// conditional on it, so it needs no manifest lock. Returns ok (also when the
// check-in had no lock and none appeared), LockError::BrokenAfterCommit when
// it changed, or the failure of the read or the delete told as a version
// saved.
Status<AppError> release_after_commit(const SessionView& s, std::string_view file_id,
                                      const std::optional<detail::LockHolding>& held,
                                      const FileEntry& committed,
                                      Result<detail::LockObject, S3Error> read) {
  auto tag = detail::lock_still_as_read(std::move(read), held);
  if (!tag.ok()) {
    if (const auto* lock = std::get_if<LockError>(&tag.error().v);
        lock != nullptr && std::holds_alternative<LockError::BrokenWhileCheckingIn>(lock->v)) {
      return err(LockError{LockError::BrokenAfterCommit{}});
    }
    return err(saved_not_released(committed, tag.error()));
  }
  if (!held) return kOk;
  auto deleted = detail::delete_lock_as_read(s, file_id, *tag);
  if (!deleted.ok()) return err(saved_not_released(committed, AppError(deleted.error())));
  if (!*deleted) return err(LockError{LockError::BrokenAfterCommit{}});
  return kOk;
}

// What became of an index write that failed without a refusal: it may have
// landed although its answer did not come. One fresh read tells, where the
// index has changed since: it describes the new version (the write landed),
// or it does not (and, conditional on the index it was made on, never will).
enum class Outcome { Landed, NeverLands, Unknown };

Outcome outcome_of_failed_save(const SessionView& s, std::string_view file_id,
                               const FetchedManifest& written) {
  auto now = fetch_manifest_tagged(s);
  if (!now.ok() || now->etag == written.etag) return Outcome::Unknown;
  const FileEntry& committed = written.manifest.files.at(std::string(file_id));
  const auto it = now->manifest.files.find(std::string(file_id));
  if (it != now->manifest.files.end() &&
      describes(it->second, RecordedVersion{committed.version, committed.checksum_sha256})) {
    return Outcome::Landed;
  }
  return Outcome::NeverLands;
}

// Seals the content and stages it (every attempt to a key of its own).
AppResult<StagedObject> stage_content(const SessionView& s, std::string_view file_id,
                                      const Bytes& content) {
  TAVI_TRY(const Bytes sealed, encrypt_envelope(content, s.master_key));
  return stage_sealed(s, file_id, ByteView(sealed));
}

// The staged object of a committed version went before its copy was made:
// another member completed the copy (the blob then carries the staged
// object's tag), or a later commit superseded the version and removed it.
// Otherwise the version would be held nowhere, so it is staged again and
// copied, but only while the lock is still this check-in's and a fresh index
// still describes exactly this version: a commit made since is never
// overwritten with the version before it.
enum class CopyAgain {
  Made,        // the blob holds the version (copied now, or by another member)
  Superseded,  // the index no longer describes it: nothing is copied
};
AppResult<CopyAgain> copy_again(const WorkspaceView& ws, ManifestLockHold& hold,
                                std::string_view file_id, const Bytes& content,
                                const FileEntry& committed, const StagedObject& gone,
                                AfterCopy after) {
  const SessionView& s = ws.session;
  TAVI_TRY(const HeadObjectResult blob, head_object(s.storage, blob_key(file_id)));
  if (blob.exists && same_tag(blob.etag, gone.etag)) return CopyAgain::Made;
  TAVI_TRY_VOID(hold.confirm());
  TAVI_TRY(const Manifest now, fetch_manifest(s));
  const auto it = now.files.find(std::string(file_id));
  if (it == now.files.end() ||
      !describes(it->second, RecordedVersion{committed.version, committed.checksum_sha256})) {
    return CopyAgain::Superseded;
  }
  TAVI_TRY(const StagedObject again, stage_content(s, file_id, content));
  TAVI_TRY_VOID(complete_copy(s, hold, file_id, again, after));
  return CopyAgain::Made;
}

// Records the new version. The content goes to a staging object first, while
// nothing any member reads changes. Under the manifest lock: the lock is read
// again (a check-in whose lock was broken meanwhile commits nothing), the
// index is read again and the copy must still stand on its version, the
// staged object must still be there, and the pending record is written;
// then the index write commits the version. After it, the superseded staged
// objects of the file go, the staged content is copied over the blob (staged
// again first when it went meanwhile), the records are brought up to the new
// version and the lock is released. A staged object the index may describe
// stays; every other goes on every way out.
Ended commit_new_version(const WorkspaceView& ws, std::string_view file_id, const Bytes& content,
                         const std::string& checksum,
                         const std::optional<detail::LockHolding>& held, const Base& base,
                         const std::filesystem::path& path) {
  const SessionView& s = ws.session;
  auto staged_now = stage_content(s, file_id, content);
  if (!staged_now.ok()) return Ended{err(std::move(staged_now).error())};
  const StagedObject staged = std::move(staged_now).value();
  struct Removal {
    const SessionView& s;
    const StagedObject& staged;
    bool keep = false;
    ~Removal() {
      if (!keep) (void)delete_object(s.storage, staged.key);
    }
  } removal{s, staged};

  // The last requests of a check-in go beside the manifest lock's release:
  // the removal of the staged object whose copy is made, and the lock's
  // release with the "unlocked" line (begun once the commit is made, so that
  // however long the storage takes to answer them, no other member's change
  // waits for them). Both are waited for before the check-in answers.
  HistoryReadAhead history;
  std::optional<Status<AppError>> released;
  bool unlock_recorded = false;
  std::optional<CallBeside> staged_removal;
  std::optional<CallBeside> release_beside;

  bool pending_stays = false;
  std::optional<std::uint32_t> saved_version;
  // A commit whose index write the store could not check, and that a read
  // afterwards found written over, is made again from the start: `tried` is
  // the entry it wrote, which a later try may find standing after all.
  std::optional<FileEntry> tried;
  bool written_over = false;
  bool ran = false;
  const auto commit_once = [&](ManifestLockHold& hold) -> Status<AppError> {
    ran = true;
    // The index, the lock and the staged object, read side by side under the
    // manifest lock; judged in that order, all before the commit.
    std::optional<AppResult<FetchedManifest>> fetched_now;
    std::optional<Result<detail::LockObject, S3Error>> lock_now;
    std::optional<Result<HeadObjectResult, S3Error>> staged_seen;
    if (!side_by_side({[&] { fetched_now.emplace(fetch_manifest_tagged(s)); },
                       [&] { lock_now.emplace(detail::read_lock_object(s, file_id)); },
                       [&] { staged_seen.emplace(head_object(s.storage, staged.key)); }}) ||
        !fetched_now || !lock_now || !staged_seen) {
      return err(AppError(background_task_failed()));
    }
    TAVI_TRY(FetchedManifest fetched, std::move(*fetched_now));
    TAVI_TRY_VOID(detail::lock_still_as_read(std::move(*lock_now), held));
    const auto it = fetched.manifest.files.find(std::string(file_id));
    if (it == fetched.manifest.files.end()) return err(file_not_found(file_id));
    FileEntry& entry = it->second;
    FileEntry committed = entry;
    // An earlier try's commit, standing after all: nothing is written again.
    if (!tried || entry != *tried) {
      if (!base.stands_on(entry)) return err(newer_version(entry, path, base));
      if (entry.version == kMaxVersion) return err(version_limit(file_id));
      // The index is to describe the staged content: it must still be there
      // (another member's clean-up may have taken it for a leftover).
      TAVI_TRY(const HeadObjectResult there, std::move(*staged_seen));
      if (!there.exists || (!staged.etag.empty() && !same_tag(there.etag, staged.etag))) {
        return err(staged_removed(entry));
      }
      const RecordedVersion committing{entry.version + 1, checksum};
      TAVI_TRY_VOID(write_pending_record(ws.workspace_dir, file_id, committing));
      auto abandon = [&](AppError e) -> Status<AppError> {
        remove_pending_record(ws.workspace_dir, file_id);
        return err(std::move(e));
      };

      entry.version = committing.version;
      entry.size = content.size();
      entry.checksum_sha256 = checksum;
      entry.uploaded_by = s.display_name;
      entry.uploaded_at = s.clock.now();
      committed = entry;
      if (auto confirmed = hold.confirm(); !confirmed.ok()) {
        return abandon(std::move(confirmed).error());
      }
      removal.keep = true;  // from here the index may describe it
      const auto holds = [&](const Manifest&, const Manifest& found) {
        const auto now = found.files.find(std::string(file_id));
        return now != found.files.end() && now->second == committed;
      };
      auto saved = save_manifest_conditionally(s, fetched.manifest, fetched.etag,
                                               SaveCheck{hold.token(), holds});
      if (!saved.ok()) {
        switch (outcome_of_failed_save(s, file_id, fetched)) {
          case Outcome::Landed:
            break;
          case Outcome::NeverLands:
            removal.keep = false;
            return abandon(std::move(saved).error());
          case Outcome::Unknown:
            // The staged object and the pending record stay: should the write
            // land, readers find the version, and the next check-in knows it.
            pending_stays = true;
            return err(unconfirmed(committed));
        }
      } else if (*saved == ManifestSave::Refused) {
        removal.keep = false;
        return abandon(AppError::message(std::string(kWorkspaceGrabbedText)));
      } else if (*saved == ManifestSave::Overwritten) {
        // The staged object and the pending record stay: the index may yet
        // describe it, and the next try (or check-in) tells.
        tried = committed;
        written_over = true;
        return kOk;
      }
    }

    // Committed. The records now describe the committed version: when the
    // lock cannot be released below, a repeated check-in finds the content
    // unchanged and uploads nothing again.
    saved_version = committed.version;
    const RecordedVersion now_committed{committed.version, committed.checksum_sha256};
    if (auto w = write_checkout_records(ws.workspace_dir, file_id, now_committed); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id,
                           display(w.error())));
    }

    // The lock goes from now on, beside the rest: a read of it, and the
    // release conditional on that read, with the history's read for the
    // "unlocked" line beside it. None of it needs the manifest lock.
    release_beside.emplace([&s, &held, &history, &released, &unlock_recorded, file_id, committed] {
      std::optional<Result<detail::LockObject, S3Error>> lock_seen;
      (void)side_by_side({[&] { lock_seen.emplace(detail::read_lock_object(s, file_id)); },
                          [&] {
                            if (held) history = read_history_ahead(s.storage, file_id);
                          }});
      if (!lock_seen) lock_seen.emplace(detail::read_lock_object(s, file_id));
      released.emplace(release_after_commit(s, file_id, held, committed, std::move(*lock_seen)));
      if (!released->ok() || !held) return;
      record_lock_history(s.storage,
                          new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                          HistoryWriter::Checkin, history);
      unlock_recorded = true;
    });

    // Read after the commit, side by side: the file's staged objects and the
    // blob. Then the copy (a copy of a superseded attempt that lands late
    // must find no source, so those go first), under the manifest lock: a
    // copy that landed after another member's commit would undo it.
    std::optional<AppResult<std::vector<ListedObject>>> listed;
    std::optional<Result<HeadObjectResult, S3Error>> blob_seen;
    (void)side_by_side({[&] { listed.emplace(list_staged(s, file_id)); },
                        [&] { blob_seen.emplace(head_object(s.storage, blob_key(file_id))); }});
    if (!listed) listed.emplace(err(AppError(background_task_failed())));
    if (!blob_seen) blob_seen.emplace(err(S3Error::operation_failed("background task failed")));
    const AfterCopy after = remove_other_staged_as_listed(s, file_id, staged.key, *listed);
    std::optional<Status<AppError>> copied;
    copied.emplace(copy_staged_over_blob(s, hold, file_id, staged, *blob_seen));
    const bool copied_first_time = copied->ok();
    if (!copied->ok() && copied->error().is_object_not_found()) {
      // its source is gone; a version superseded meanwhile is nobody's to copy
      auto again = copy_again(ws, hold, file_id, content, committed, staged, after);
      if (again.ok()) {
        copied.emplace(kOk);
      } else {
        copied.emplace(err(std::move(again).error()));
      }
    }
    if (!copied->ok()) {
      // Committed all the same: readers find the staged content, and the
      // first who can completes the copy.
      log_line(fmt::format("The copy of {}'s new version is left to its readers: {}", file_id,
                           display(copied->error())));
    }
    if (copied_first_time && after == AfterCopy::Remove) {
      staged_removal.emplace([&s, file_id, key = staged.key] {
        if (auto removed = delete_object(s.storage, key); !removed.ok()) {
          log_line(fmt::format("Failed to remove the staged content of {}: {}", file_id,
                               display(removed.error())));
        }
      });
    }
    return kOk;
  };
  Status<AppError> status = kOk;
  for (int attempt = 1;; ++attempt) {
    if (attempt > 1) s.clock.pause(kChangeRetryPause);
    written_over = false;
    ran = false;
    status = with_manifest_lock(s, commit_once);
    // A try after the first whose lock could not be taken (its holder is the
    // member whose write came between) is a try all the same.
    if (!written_over && (ran || attempt == 1 || !tried)) break;
    if (attempt == kChangeTries) {
      pending_stays = true;
      status = err(overwritten(*tried));
      break;
    }
  }
  if (release_beside) {
    release_beside->wait();
    if (status.ok() && released) status = std::move(*released);
  }
  return Ended{std::move(status), pending_stays, saved_version, unlock_recorded};
}

// The break that ended the member's newest lock of the file, as the history
// keeps it: the first line after that lock's "locked" line that ends a lock,
// when it is a "force_unlocked" one. None when the member's lock ended
// otherwise (released elsewhere), the history shows no end of it (yet), or
// it cannot be read.
std::optional<LockHistoryEntry> break_met(const SessionView& s, std::string_view file_id) {
  auto history = get_file_history(s, file_id);
  if (!history.ok()) return std::nullopt;
  const std::vector<LockHistoryEntry>& lines = *history;
  const auto own = std::find_if(lines.rbegin(), lines.rend(), [&](const LockHistoryEntry& e) {
    return e.action == HistoryAction::Locked && e.by == s.display_name;
  });
  if (own == lines.rend()) return std::nullopt;
  const auto end = std::find_if(own.base(), lines.end(), [](const LockHistoryEntry& e) {
    return e.action != HistoryAction::Locked;
  });
  if (end == lines.end() || end->action != HistoryAction::ForceUnlocked) return std::nullopt;
  return *end;
}

// Steps 2 to 10 of the header, once the records are settled; `lock_read` is
// the read of the lock object made beside the index's.
Ended check_in(const WorkspaceView& ws, std::string_view file_id,
               const std::optional<std::string>& file_path, const Manifest& manifest,
               const FileEntry& entry, const Base& base,
               Result<detail::LockObject, S3Error> lock_read, CheckinOutcome& outcome) {
  const SessionView& s = ws.session;
  if (entry.version == kMaxVersion) return Ended{err(version_limit(file_id))};

  // The lock this check-in releases; it is read again before the commit and
  // before the delete, and a check-in whose lock was broken or taken anew
  // meanwhile releases nothing.
  auto lock = detail::lock_to_release_as_read(s, file_id, std::move(lock_read));
  if (!lock.ok()) return Ended{err(std::move(lock).error())};
  const std::optional<detail::LockHolding> held = std::move(lock).value();
  auto copy = local_copy(ws, manifest, file_id, entry, file_path);
  if (!copy.ok()) return Ended{err(std::move(copy).error())};
  const std::filesystem::path path = std::move(copy).value();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Ended{err(AppError::message(local_copy_missing_text(path)))};
  }

  // No larger copy is read, sealed or uploaded (the bound of every upload).
  auto read = run_blocking([&] { return read_regular_file(path, kMaxFileContentBytes); });
  if (!read.ok()) {
    if (read.error().is_too_large()) {
      return Ended{err(file_too_large())};
    }
    return Ended{err(std::move(read).error())};
  }
  const Bytes content = std::move(read).value();
  const std::string checksum = sha256_hex(ByteView(content));

  bool unlock_recorded = false;
  if (!checksum_record_matches(base.record, checksum)) {
    // Refused before anything is uploaded; checked again under the lock.
    if (!base.stands_on(entry)) return Ended{err(newer_version(entry, path, base))};
    Ended committed = commit_new_version(ws, file_id, content, checksum, held, base, path);
    if (!committed.status.ok()) return committed;
    outcome.saved_version = committed.saved;
    unlock_recorded = committed.unlock_recorded;
  } else {
    // Nothing to commit: the lock is released as it was judged, re-read
    // right before a delete conditional on that read.
    auto tag = detail::check_lock_still(s, file_id, held);
    if (!tag.ok()) return Ended{err(std::move(tag).error())};
    if (held) {
      auto deleted = detail::delete_lock_as_read(s, file_id, *tag);
      if (!deleted.ok()) return Ended{err(AppError(std::move(deleted).error()))};
      if (!*deleted) return Ended{err(LockError{LockError::BrokenWhileCheckingIn{}})};
    }
  }
  remove_checksum_record(ws.workspace_dir, file_id);
  if (held) {
    if (!unlock_recorded) {
      record_lock_history(s.storage,
                          new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                          HistoryWriter::Checkin);
    }
  } else if (base.record) {
    // The copy was checked out here, and its lock was gone before the
    // check-in began: the history tells who broke it.
    outcome.lock_broken = break_met(s, file_id);
  }
  return Ended{kOk};
}

}  // namespace

std::string local_copy_missing_text(const std::filesystem::path& path) {
  return fmt::format(
      "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the "
      "lock without saving.",
      path_to_text(path));
}

const json::Record<CheckinOutcome>& checkin_result_record() {
  static const auto record =
      json::Record<CheckinOutcome>("CheckinResult")
          .field("lock_broken", &CheckinOutcome::lock_broken, lock_history_entry_record())
          .field("saved_version", &CheckinOutcome::saved_version);
  return record;
}

std::string checkin_outcome_json(const CheckinOutcome& outcome) {
  return json::write_text(outcome, checkin_result_record());
}

Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path,
                              CheckinOutcome* outcome) {
  // The index and the file's lock object, side by side (the lock of an
  // identifier that names no key is never read); the index is judged first.
  std::optional<AppResult<Manifest>> fetched;
  std::optional<Result<detail::LockObject, S3Error>> lock_read;
  const bool valid_id = is_valid_file_id(file_id);
  if (!side_by_side({[&] { fetched.emplace(fetch_manifest(ws.session)); },
                     [&] {
                       if (valid_id)
                         lock_read.emplace(detail::read_lock_object(ws.session, file_id));
                     }}) ||
      !fetched || (valid_id && !lock_read)) {
    return err(AppError(background_task_failed()));
  }
  TAVI_TRY(const Manifest manifest, std::move(*fetched));
  if (!valid_id) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  const FileEntry& entry = it->second;

  const Base base = settle_records(ws, file_id, entry);
  CheckinOutcome told;
  Ended ended =
      check_in(ws, file_id, file_path, manifest, entry, base, std::move(*lock_read), told);
  if (ended.status.ok()) {
    if (outcome != nullptr) *outcome = std::move(told);
    return kOk;
  }
  AppError failure = std::move(ended.status).error();
  // A refusal ends a check-in of the copy still pending from before.
  if (base.pending && !ended.pending_stays && is_refusal(failure)) {
    remove_pending_record(ws.workspace_dir, file_id);
  }
  if (base.landed) return err(saved_earlier(entry, *base.landed, failure));
  return err(std::move(failure));
}

}  // namespace tavilund
