#include "locks/checkin.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "lib/file_id.hpp"
#include "lib/local_file.hpp"
#include "lib/log.hpp"
#include "lib/path_text.hpp"
#include "lib/task_runtime.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/manifest_lock_hold.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staged_content.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "s3/service_quirks.hpp"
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

// The versions this member's copy is known to stand on: the one its checkout
// got (the checksum record), and a commit of its own whose answer may have
// been lost (the pending record).
struct Base {
  std::optional<std::string> record;
  std::optional<std::string> pending;

  // True when `entry` describes a version other than both: another member
  // checked in meanwhile. A copy without a record (never checked out here)
  // knows no version, and is saved over whatever the index holds.
  bool superseded_by(const FileEntry& entry) const {
    if (!record) return false;
    return entry.checksum_sha256 != *record && entry.checksum_sha256 != pending;
  }
};

AppError newer_version(const FileEntry& entry, const std::filesystem::path& path) {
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
  return AppError::message(fmt::format(
      "The check-in of '{}' could not be confirmed: the storage did not answer in time. Your copy "
      "is kept; check the file in again to finish it.",
      entry.name));
}

// Writes the sealed content to a staging object of its own, with the
// storage layer's retries: an attempt that lands late lands on that key,
// which no commit describes once the check-in is over. Returns the object
// with the tag the service gave it.
AppResult<StagedObject> stage_content(const SessionView& s, std::string_view file_id,
                                      const Bytes& content) {
  TAVI_TRY(const Bytes sealed, encrypt_envelope(content, s.master_key));
  StagedObject staged{staging_key(file_id), {}};
  WriteReceipt receipt;
  TAVI_TRY_VOID(put_object(s.storage, staged.key, sealed, false, &receipt));
  staged.etag = std::move(receipt.etag);
  if (staged.etag.empty()) {
    auto head = head_object(s.storage, staged.key);
    if (head.ok() && head->exists) staged.etag = head->etag;
  }
  return staged;
}

bool same_tag(std::string_view a, std::string_view b) { return bare_etag(a) == bare_etag(b); }

// Releases the lock the check-in started from, still under the manifest lock
// and right after the commit: re-read, then deleted conditional on that read.
// Returns ok (also when the check-in had no lock and none appeared),
// LockError::BrokenAfterCommit when it changed, or AppError::S3.
Status<AppError> release_after_commit(const SessionView& s, std::string_view file_id,
                                      const std::optional<detail::LockHolding>& held) {
  auto tag = detail::check_lock_still(s, file_id, held);
  if (!tag.ok()) {
    if (const auto* lock = std::get_if<LockError>(&tag.error().v);
        lock != nullptr && std::holds_alternative<LockError::BrokenWhileCheckingIn>(lock->v)) {
      return err(LockError{LockError::BrokenAfterCommit{}});
    }
    return err(std::move(tag).error());
  }
  if (!held) return kOk;
  TAVI_TRY(const bool deleted, detail::delete_lock_as_read(s, file_id, *tag));
  if (!deleted) return err(LockError{LockError::BrokenAfterCommit{}});
  return kOk;
}

bool describes(const FileEntry& entry, std::uint32_t version, const std::string& checksum) {
  return entry.version == version && entry.checksum_sha256 == checksum;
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
      describes(it->second, committed.version, committed.checksum_sha256)) {
    return Outcome::Landed;
  }
  return Outcome::NeverLands;
}

// The staged object of a committed version went before its copy was made:
// another member completed the copy (the blob then carries the staged
// object's tag), or a later commit superseded the version and removed it.
// Otherwise the version would be held nowhere, so it is staged again and
// copied, but only while the lock is still this check-in's and a fresh index
// still describes exactly this version: a commit made since is never
// overwritten with the version before it.
Status<AppError> copy_again(const WorkspaceView& ws, ManifestLockHold& hold,
                            std::string_view file_id, const Bytes& content,
                            const FileEntry& committed, const StagedObject& gone, AfterCopy after) {
  const SessionView& s = ws.session;
  TAVI_TRY(const HeadObjectResult blob, head_object(s.storage, blob_key(file_id)));
  if (blob.exists && same_tag(blob.etag, gone.etag)) return kOk;
  TAVI_TRY_VOID(hold.confirm());
  TAVI_TRY(const Manifest now, fetch_manifest(s));
  const auto it = now.files.find(std::string(file_id));
  if (it == now.files.end() ||
      !describes(it->second, committed.version, committed.checksum_sha256)) {
    return err(AppError(S3Error::not_found(gone.key)));
  }
  TAVI_TRY(const StagedObject again, stage_content(s, file_id, content));
  return complete_copy(s, hold, file_id, again, after);
}

// Records the new version. The content goes to a staging object first, while
// nothing any member reads changes. Under the manifest lock: the lock is read
// again (a check-in whose lock was broken meanwhile commits nothing), the
// index is read again and must still describe a version the copy stands on,
// the staged object must still be there, and the pending record is written;
// then the index write commits the version. After it, the superseded staged
// objects of the file go, the staged content is copied over the blob (staged
// again first when it went meanwhile), the records are brought up to the new
// version and the lock is released. A staged object the index may describe
// stays; every other goes on every way out.
Status<AppError> commit_new_version(const WorkspaceView& ws, std::string_view file_id,
                                    const Bytes& content, const std::string& checksum,
                                    const std::optional<detail::LockHolding>& held,
                                    const Base& base, const std::filesystem::path& path) {
  const SessionView& s = ws.session;
  TAVI_TRY(StagedObject staged, stage_content(s, file_id, content));
  struct Removal {
    const SessionView& s;
    const StagedObject& staged;
    bool keep = false;
    ~Removal() {
      if (!keep) (void)delete_object(s.storage, staged.key);
    }
  } removal{s, staged};

  return with_manifest_lock(s, [&](ManifestLockHold& hold) -> Status<AppError> {
    TAVI_TRY(FetchedManifest fetched, fetch_manifest_tagged(s));
    TAVI_TRY_VOID(detail::check_lock_still(s, file_id, held));
    const auto it = fetched.manifest.files.find(std::string(file_id));
    if (it == fetched.manifest.files.end()) return err(file_not_found(file_id));
    FileEntry& entry = it->second;
    if (base.superseded_by(entry)) return err(newer_version(entry, path));
    if (entry.version == kMaxVersion) return err(version_limit(file_id));
    // The index is to describe the staged content: it must still be there
    // (another member's clean-up may have taken it for a leftover).
    TAVI_TRY(const HeadObjectResult there, head_object(s.storage, staged.key));
    if (!there.exists || (!staged.etag.empty() && !same_tag(there.etag, staged.etag))) {
      return err(staged_removed(entry));
    }
    TAVI_TRY_VOID(write_pending_record(ws.workspace_dir, file_id, checksum));

    entry.version += 1;
    entry.size = content.size();
    entry.checksum_sha256 = checksum;
    entry.uploaded_by = s.display_name;
    entry.uploaded_at = s.clock.now();
    const FileEntry committed = entry;
    auto abandon = [&](AppError e) -> Status<AppError> {
      remove_pending_record(ws.workspace_dir, file_id);
      return err(std::move(e));
    };
    TAVI_TRY_VOID(hold.confirm());
    removal.keep = true;  // from here the index may describe it
    auto saved = save_manifest_conditionally(s, fetched.manifest, fetched.etag);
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
          return err(unconfirmed(committed));
      }
    } else if (*saved == ManifestSave::Refused) {
      removal.keep = false;
      return abandon(AppError::message(std::string(kWorkspaceGrabbedText)));
    }

    // Committed. A copy of a superseded attempt that lands late must find no
    // source; then the copy.
    const AfterCopy after = remove_other_staged(s, file_id, staged.key);
    auto copied = complete_copy(s, hold, file_id, staged, after);
    if (!copied.ok() && copied.error().is_object_not_found()) {  // its source is gone
      copied = copy_again(ws, hold, file_id, content, committed, staged, after);
    }
    if (!copied.ok()) {
      // Committed all the same: readers find the staged content, and the
      // first who can completes the copy.
      log_line(fmt::format("The copy of {}'s new version is left to its readers: {}", file_id,
                           display(copied.error())));
    }

    // The record now describes the committed version: when the lock cannot
    // be released below, a repeated check-in finds the content unchanged and
    // uploads nothing again.
    if (auto w = write_checksum_record(ws.workspace_dir, file_id, checksum); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id,
                           display(w.error())));
    } else {
      remove_pending_record(ws.workspace_dir, file_id);
    }
    return release_after_commit(s, file_id, held);
  });
}

}  // namespace

// "File exceeds maximum size of 100 MB", as uploads refuse such a file.
std::string too_large_text() {
  return fmt::format("File exceeds maximum size of {} MB", kMaxFileContentMegabytes);
}

std::string local_copy_missing_text(const std::filesystem::path& path) {
  return fmt::format(
      "File not found at '{}'. Was it moved or deleted? Use 'Discard & Release' to release the "
      "lock without saving.",
      path_to_text(path));
}

Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path) {
  const SessionView& s = ws.session;
  TAVI_TRY(const Manifest manifest, fetch_manifest(s));
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  if (it->second.version == kMaxVersion) return err(version_limit(file_id));

  // The lock this check-in releases; it is read again before the commit and
  // before the delete, and a check-in whose lock was broken or taken anew
  // meanwhile releases nothing.
  TAVI_TRY(const std::optional<detail::LockHolding> held, detail::lock_to_release(s, file_id));
  TAVI_TRY(const std::filesystem::path path,
           local_copy(ws, manifest, file_id, it->second, file_path));

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(AppError::message(local_copy_missing_text(path)));

  // No larger copy is read, sealed or uploaded (the bound of every upload).
  auto read = run_blocking([&] { return read_regular_file(path, kMaxFileContentBytes); });
  if (!read.ok()) {
    if (read.error().is_too_large()) return err(AppError::message(too_large_text()));
    return err(std::move(read).error());
  }
  const Bytes content = std::move(read).value();
  const std::string checksum = sha256_hex(ByteView(content));

  const Base base{load_checksum_record(ws.workspace_dir, file_id),
                  load_pending_record(ws.workspace_dir, file_id)};
  const FileEntry& entry = it->second;
  // Unchanged since checkout, or the version an earlier check-in of this
  // copy committed without hearing so.
  const bool unchanged = checksum_record_matches(base.record, checksum) ||
                         (base.pending == checksum && entry.checksum_sha256 == checksum);
  if (!unchanged) {
    // Refused before anything is uploaded; checked again under the lock.
    if (base.superseded_by(entry)) return err(newer_version(entry, path));
    TAVI_TRY_VOID(commit_new_version(ws, file_id, content, checksum, held, base, path));
  } else {
    // Nothing to commit: the lock is released as it was judged, re-read
    // right before a delete conditional on that read.
    TAVI_TRY(const std::string tag, detail::check_lock_still(s, file_id, held));
    if (held) {
      TAVI_TRY(const bool deleted, detail::delete_lock_as_read(s, file_id, tag));
      if (!deleted) return err(LockError{LockError::BrokenWhileCheckingIn{}});
    }
  }
  remove_checksum_record(ws.workspace_dir, file_id);
  remove_pending_record(ws.workspace_dir, file_id);
  record_lock_history(s.storage, new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                      HistoryWriter::Checkin);
  return kOk;
}

}  // namespace tavilund
