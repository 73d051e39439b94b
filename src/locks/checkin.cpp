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

// Steps 6 to 9 of the header for content staged in step 5: the tries of the
// commit under the manifest lock, and what follows it. A staged object the
// index may describe stays; every other goes on every way out.
class NewVersion {
 public:
  NewVersion(const WorkspaceView& ws, std::string_view file_id, const Bytes& content,
             const std::string& checksum, const std::optional<detail::LockHolding>& held,
             const Base& base, const std::filesystem::path& path, StagedObject staged)
      : ws_(ws),
        s_(ws.session),
        file_id_(file_id),
        content_(content),
        checksum_(checksum),
        held_(held),
        base_(base),
        path_(path),
        staged_(std::move(staged)) {}
  NewVersion(const NewVersion&) = delete;
  NewVersion& operator=(const NewVersion&) = delete;

  // A commit whose index write the store could not check, and that a read
  // afterwards found written over, is made again from the start, kChangeTries
  // times in all (a try whose manifest lock is busy counts as one).
  Ended commit() {
    Status<AppError> status = kOk;
    for (int attempt = 1;; ++attempt) {
      if (attempt > 1) s_.clock.pause(kChangeRetryPause);
      bool ran = false;
      bool written_over = false;
      status = with_manifest_lock(s_, [&](ManifestLockHold& hold) -> Status<AppError> {
        ran = true;
        TAVI_TRY(written_over, try_once(hold));
        return kOk;
      });
      if (!written_over && (ran || attempt == 1 || !tried_)) break;
      if (attempt == kChangeTries) {
        pending_stays_ = true;
        status = err(overwritten(*tried_));
        break;
      }
    }
    // The release of step 9 is waited for before the check-in answers.
    if (release_beside_) {
      release_beside_->wait();
      if (status.ok() && released_) status = std::move(*released_);
    }
    return Ended{std::move(status), pending_stays_, saved_version_, unlock_recorded_};
  }

 private:
  // The staged object goes unless the index may describe it.
  struct Removal {
    const SessionView& s;
    const StagedObject& staged;
    bool keep = false;
    ~Removal() {
      if (!keep) (void)delete_object(s.storage, staged.key);
    }
  };

  // What step 6 read under the manifest lock.
  struct Fresh {
    FetchedManifest fetched;
    Result<HeadObjectResult, S3Error> staged_seen;
  };

  // One try under the manifest lock. Returns true when its index write was
  // found written over (the commit is to be made again), false once
  // committed, or the error that ends the check-in.
  AppResult<bool> try_once(ManifestLockHold& hold) {
    TAVI_TRY(Fresh fresh, read_fresh());
    FileEntry& entry = fresh.fetched.manifest.files.at(std::string(file_id_));
    FileEntry committed = entry;
    // An earlier try's commit, standing after all: nothing is written again.
    if (!tried_ || entry != *tried_) {
      TAVI_TRY_VOID(check_fresh(entry, std::move(fresh.staged_seen)));
      TAVI_TRY(const std::optional<FileEntry> saved, save(hold, fresh.fetched, entry));
      if (!saved) return true;
      committed = *saved;
    }
    after_commit(hold, committed);
    return false;
  }

  // Step 6's reads, side by side: the index, the lock (broken, taken anew or
  // gone since step 2: nothing is committed) and the staged object; judged
  // in that order, all before the commit.
  AppResult<Fresh> read_fresh() const {
    auto [fetched_now, lock_now, staged_seen] =
        at_once([&] { return fetch_manifest_tagged(s_); },
                [&] { return detail::read_lock_object(s_, file_id_); },
                [&] { return head_object(s_.storage, staged_.key); });
    TAVI_TRY(FetchedManifest fetched, std::move(fetched_now));
    TAVI_TRY_VOID(detail::lock_still_as_read(std::move(lock_now), held_));
    if (!fetched.manifest.files.contains(std::string(file_id_))) {
      return err(file_not_found(file_id_));
    }
    return Fresh{std::move(fetched), std::move(staged_seen)};
  }

  // Step 6's checks on the fresh index: the copy still stands on its version,
  // and the staged object is still there (another member's clean-up may have
  // taken it for a leftover).
  Status<AppError> check_fresh(const FileEntry& entry,
                               Result<HeadObjectResult, S3Error> staged_seen) const {
    if (!base_.stands_on(entry)) return err(newer_version(entry, path_, base_));
    if (entry.version == kMaxVersion) return err(version_limit(file_id_));
    TAVI_TRY(const HeadObjectResult there, std::move(staged_seen));
    if (!there.exists || (!staged_.etag.empty() && !same_tag(there.etag, staged_.etag))) {
      return err(staged_removed(entry));
    }
    return kOk;
  }

  // Step 6's pending record, and step 7: the index write with the entry's
  // version raised by one, which is the commit. Returns the committed entry,
  // none when the write was found written over, or the error that ends the
  // check-in (the pending record goes with a commit that never lands).
  AppResult<std::optional<FileEntry>> save(ManifestLockHold& hold, FetchedManifest& fetched,
                                           FileEntry& entry) {
    using Saved = AppResult<std::optional<FileEntry>>;
    const RecordedVersion committing{entry.version + 1, checksum_};
    TAVI_TRY_VOID(write_pending_record(ws_.workspace_dir, file_id_, committing));
    auto abandon = [&](AppError e) -> Saved {
      remove_pending_record(ws_.workspace_dir, file_id_);
      return err(std::move(e));
    };
    entry.version = committing.version;
    entry.size = content_.size();
    entry.checksum_sha256 = checksum_;
    entry.uploaded_by = s_.display_name;
    entry.uploaded_at = s_.clock.now();
    const FileEntry committed = entry;
    if (auto confirmed = hold.confirm(); !confirmed.ok()) {
      return abandon(std::move(confirmed).error());
    }
    removal_.keep = true;  // from here the index may describe it
    const auto holds = [&](const Manifest&, const Manifest& found) {
      const auto now = found.files.find(std::string(file_id_));
      return now != found.files.end() && now->second == committed;
    };
    auto saved = save_manifest_conditionally(s_, fetched.manifest, fetched.etag,
                                             SaveCheck{hold.token(), holds});
    if (!saved.ok()) {
      switch (outcome_of_failed_save(s_, file_id_, fetched)) {
        case Outcome::Landed:
          return Saved(committed);
        case Outcome::NeverLands:
          removal_.keep = false;
          return abandon(std::move(saved).error());
        case Outcome::Unknown:
          // The staged object and the pending record stay: should the write
          // land, readers find the version, and the next check-in knows it.
          pending_stays_ = true;
          return err(unconfirmed(committed));
      }
      return abandon(std::move(saved).error());
    }
    if (*saved == ManifestSave::Refused) {
      removal_.keep = false;
      return abandon(AppError::message(std::string(kWorkspaceGrabbedText)));
    }
    if (*saved == ManifestSave::Overwritten) {
      // The staged object and the pending record stay: the index may yet
      // describe it, and the next try (or check-in) tells.
      tried_ = committed;
      return Saved(std::nullopt);
    }
    return Saved(committed);
  }

  // Step 8, once committed, and the start of step 9 beside it. The records
  // now describe the committed version: when the lock cannot be released, a
  // repeated check-in finds the content unchanged and uploads nothing again.
  void after_commit(ManifestLockHold& hold, const FileEntry& committed) {
    saved_version_ = committed.version;
    const RecordedVersion now_committed{committed.version, committed.checksum_sha256};
    if (auto w = write_checkout_records(ws_.workspace_dir, file_id_, now_committed); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id_,
                           display(w.error())));
    }
    begin_release(committed);
    copy_over_blob(hold, committed);
  }

  // Step 8's copy, under the manifest lock (a copy that landed after another
  // member's commit would undo it): the file's staged objects listed beside
  // the blob's HEAD, the superseded ones deleted first (a late copy of one
  // then finds no source), then the copy; the staged object goes beside the
  // manifest lock's release once its copy is made.
  void copy_over_blob(ManifestLockHold& hold, const FileEntry& committed) {
    auto [listed, blob_seen] = at_once([&] { return list_staged(s_, file_id_); },
                                       [&] { return head_object(s_.storage, blob_key(file_id_)); });
    const AfterCopy after = remove_other_staged_as_listed(s_, file_id_, staged_.key, listed);
    Status<AppError> copied = copy_staged_over_blob(s_, hold, file_id_, staged_, blob_seen);
    const bool copied_first_time = copied.ok();
    if (!copied.ok() && copied.error().is_object_not_found()) {
      // its source is gone; a version superseded meanwhile is nobody's to copy
      auto again = copy_again(ws_, hold, file_id_, content_, committed, staged_, after);
      copied = again.ok() ? Status<AppError>(kOk) : Status<AppError>(err(std::move(again).error()));
    }
    if (!copied.ok()) {
      // Committed all the same: readers find the staged content, and the
      // first who can completes the copy.
      log_line(fmt::format("The copy of {}'s new version is left to its readers: {}", file_id_,
                           display(copied.error())));
    }
    if (copied_first_time && after == AfterCopy::Remove) {
      staged_removal_.emplace([&s = s_, file_id = file_id_, key = staged_.key] {
        if (auto removed = delete_object(s.storage, key); !removed.ok()) {
          log_line(fmt::format("Failed to remove the staged content of {}: {}", file_id,
                               display(removed.error())));
        }
      });
    }
  }

  // Step 9 and the "unlocked" line of step 10, beside the rest: a read of the
  // lock beside the history's read, then the release conditional on that
  // read. None of it needs the manifest lock, so however long the storage
  // takes to answer, no other member's change waits for it.
  void begin_release(const FileEntry& committed) {
    release_beside_.emplace([this, committed] {
      auto [lock_seen, history] = at_once([&] { return detail::read_lock_object(s_, file_id_); },
                                          [&]() -> Result<HistoryReadAhead, IoError> {
                                            if (!held_) return HistoryReadAhead{};
                                            return read_history_ahead(s_.storage, file_id_);
                                          });
      released_.emplace(release_after_commit(s_, file_id_, held_, committed, std::move(lock_seen)));
      if (!released_->ok() || !held_) return;
      record_lock_history(s_.storage,
                          new_unlock_entry(std::string(file_id_), s_.display_name, s_.clock),
                          HistoryWriter::Checkin, history.ok() ? *history : HistoryReadAhead{});
      unlock_recorded_ = true;
    });
  }

  const WorkspaceView& ws_;
  const SessionView& s_;
  const std::string_view file_id_;
  const Bytes& content_;
  const std::string& checksum_;
  const std::optional<detail::LockHolding>& held_;
  const Base& base_;
  const std::filesystem::path& path_;
  const StagedObject staged_;
  Removal removal_{s_, staged_};

  bool pending_stays_ = false;
  std::optional<std::uint32_t> saved_version_;
  // The entry an earlier try wrote, which a later try may find standing.
  std::optional<FileEntry> tried_;
  std::optional<Status<AppError>> released_;
  bool unlock_recorded_ = false;
  // Last: they end (and are waited for) before what they use.
  std::optional<CallBeside> staged_removal_;
  std::optional<CallBeside> release_beside_;
};

// Step 5, then the commit: the content goes to a staging object first, sent
// alone before the manifest lock is taken, while nothing any member reads
// changes.
Ended commit_new_version(const WorkspaceView& ws, std::string_view file_id, const Bytes& content,
                         const std::string& checksum,
                         const std::optional<detail::LockHolding>& held, const Base& base,
                         const std::filesystem::path& path) {
  auto staged = stage_content(ws.session, file_id, content);
  if (!staged.ok()) return Ended{err(std::move(staged).error())};
  NewVersion version(ws, file_id, content, checksum, held, base, path, std::move(staged).value());
  return version.commit();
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

// Step 3's read of the local copy: no larger copy is read, sealed or
// uploaded (the bound of every upload).
AppResult<Bytes> read_copy(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return err(AppError::message(local_copy_missing_text(path)));
  }
  auto read = run_blocking([&] { return read_regular_file(path, kMaxFileContentBytes); });
  if (!read.ok()) {
    if (read.error().is_too_large()) return err(file_too_large());
    return err(AppError(std::move(read).error()));
  }
  return std::move(read).value();
}

// Step 3 for an unchanged copy, with nothing to commit: the lock is released
// as it was judged, re-read right before a release conditional on that read.
Status<AppError> release_unchanged(const SessionView& s, std::string_view file_id,
                                   const std::optional<detail::LockHolding>& held) {
  TAVI_TRY(const std::string tag, detail::check_lock_still(s, file_id, held));
  if (!held) return kOk;
  TAVI_TRY(const bool released, detail::delete_lock_as_read(s, file_id, tag));
  if (!released) return err(LockError{LockError::BrokenWhileCheckingIn{}});
  return kOk;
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

  auto read = read_copy(path);
  if (!read.ok()) return Ended{err(std::move(read).error())};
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
  } else if (auto released = release_unchanged(s, file_id, held); !released.ok()) {
    return Ended{err(std::move(released).error())};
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

Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path,
                              CheckinOutcome* outcome) {
  // Step 1 beside step 2's read of the lock.
  TAVI_TRY(detail::ListedWithLock listed, detail::read_listed_with_lock(ws.session, file_id));
  const FileEntry& entry = listed.entry;
  const Base base = settle_records(ws, file_id, entry);
  CheckinOutcome told;
  Ended ended =
      check_in(ws, file_id, file_path, listed.manifest, entry, base, std::move(listed.lock), told);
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
