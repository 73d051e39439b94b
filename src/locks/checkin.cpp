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
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "s3/service_quirks.hpp"
#include "s3/with_retry.hpp"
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

// The new version's sealed content under a staging key of its own, with the
// entity tag the service gave it.
struct StagedContent {
  std::string key;
  std::string etag;  // "" when the service gave none
  bool removed = false;
};

// Writes the sealed content to a staging key. Every attempt goes to a key of
// its own, so that an attempt which reaches the service late (after the
// check-in ended and deleted the key it used) lands on a key nobody reads:
// the key the commit copies from can never be written again once deleted,
// and a copy that arrives late finds nothing, whatever write conditions the
// service keeps. Failed attempts are retried as whole-object writes are.
AppResult<StagedContent> stage_content(const SessionView& s, std::string_view file_id,
                                       const Bytes& content) {
  TAVI_TRY(const Bytes sealed, encrypt_envelope(content, s.master_key));
  const S3ClientOptions& options = s.storage.options();
  const int attempts = std::max(1, options.object_max_attempts);
  for (int attempt = 1;; ++attempt) {
    StagedContent staged{staging_key(file_id), {}, false};
    WriteReceipt receipt;
    auto put = put_object_once(s.storage, staged.key, sealed, &receipt);
    if (put.ok()) {
      staged.etag = std::move(receipt.etag);
      if (staged.etag.empty()) {
        auto head = head_object(s.storage, staged.key);
        if (head.ok() && head->exists) staged.etag = head->etag;
      }
      return staged;
    }
    if (!put.error().is_retryable() || attempt >= attempts) return err(std::move(put).error());
    pause_for(options, backoff_delay(options.client_backoff, attempt));
    if (attempt + 1 == attempts) {
      log_retry(attempt, attempts, std::get<S3Error::OperationFailed>(put.error().v).message);
    }
  }
}

void remove_staged(const SessionView& s, StagedContent& staged) {
  if (staged.removed) return;
  staged.removed = true;
  (void)delete_object(s.storage, staged.key);
}

// Copies the staged content over the blob, conditional on the staged
// object's tag and on `blob_etag` (the tag of the blob as the commit found
// it; "" when there is none). A copy that got no answer is judged by what
// the blob holds once the staged object is gone, so that it cannot land
// later: the blob carrying the staged tag means it was made. Returns ok, or
// the refusal or failure of the copy (the blob then still holds what it held,
// but where a copy without an answer could not be judged: its HEAD failed).
Status<AppError> replace_blob(const SessionView& s, std::string_view file_id, StagedContent& staged,
                              const std::string& blob_etag) {
  const std::string blob = blob_key(file_id);
  auto copied = copy_object(s.storage, staged.key, blob, staged.etag, blob_etag);
  if (copied.ok()) return kOk;
  if (copied.error().is_conflict()) {
    // The blob changed after the commit looked at it.
    return err(AppError::message(std::string(kWorkspaceGrabbedText)));
  }
  if (copied.error().is_not_found()) return err(AppError(std::move(copied).error()));
  remove_staged(s, staged);
  auto head = head_object(s.storage, blob);
  if (head.ok() && head->exists && !staged.etag.empty() &&
      bare_etag(head->etag) == bare_etag(staged.etag)) {
    return kOk;
  }
  return err(AppError(std::move(copied).error()));
}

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
  TAVI_TRY(const bool deleted, detail::delete_lock_as_read(s.storage, lock_key(file_id), *tag));
  if (!deleted) return err(LockError{LockError::BrokenAfterCommit{}});
  return kOk;
}

// The index rounds a check-in makes, in all, to describe content already
// copied over the blob.
constexpr int kCommitRounds = 4;

bool describes(const FileEntry& entry, std::uint32_t version, const std::string& checksum) {
  return entry.version == version && entry.checksum_sha256 == checksum;
}

// Saves the index whose entry for `file_id` describes the new version, once
// the blob holds its content. An index left describing the version before
// would keep every reader from the file, so a save that fails is not the end:
// the index is fetched again and the new version saved into it (keeping every
// change other members made meanwhile, such as a member who took the manifest
// lock over from a check-in that held it too long) for as long as the entry
// still describes the version this check-in replaced. A fetched entry that
// already describes the new version is a save that landed although its answer
// did not come. Returns ok, or the first save's error when no save landed.
Status<AppError> save_new_version(const SessionView& s, std::string_view file_id,
                                  const FetchedManifest& fetched, const FileEntry& replaced) {
  auto saved = save_manifest_if_unchanged(s, fetched.manifest, fetched.etag);
  if (saved.ok()) return kOk;
  const FileEntry& committed = fetched.manifest.files.at(std::string(file_id));
  const S3ClientOptions& options = s.storage.options();
  for (int round = 1; round < kCommitRounds; ++round) {
    pause_for(options, backoff_delay(options.client_backoff, round));
    auto fresh = fetch_manifest_tagged(s);
    if (!fresh.ok()) continue;
    const auto it = fresh->manifest.files.find(std::string(file_id));
    if (it == fresh->manifest.files.end()) break;  // deleted meanwhile, with its blob
    FileEntry& entry = it->second;
    if (describes(entry, committed.version, committed.checksum_sha256)) return kOk;
    if (!describes(entry, replaced.version, replaced.checksum_sha256)) break;
    entry.version = committed.version;
    entry.size = committed.size;
    entry.checksum_sha256 = committed.checksum_sha256;
    entry.uploaded_by = committed.uploaded_by;
    entry.uploaded_at = committed.uploaded_at;
    if (save_manifest_if_unchanged(s, fresh->manifest, fresh->etag).ok()) return kOk;
  }
  return saved;
}

// Records the new version. The content goes to a staging object first, while
// nothing any member reads changes; then, under the manifest lock: the lock
// is read again (a check-in whose lock was broken meanwhile writes nothing
// over the blob), the blob is looked at, the staged content is copied over it
// on the service, the entry is raised by one version and saved (again into a
// fresh index when the save fails: save_new_version), the local
// checksum record is brought up to the new version, and the lock is released.
// The staged object goes on every way out.
Status<AppError> commit_new_version(const WorkspaceView& ws, std::string_view file_id,
                                    const Bytes& content, const std::string& checksum,
                                    const std::optional<detail::LockHolding>& held) {
  const SessionView& s = ws.session;
  TAVI_TRY(StagedContent staged, stage_content(s, file_id, content));
  struct Removal {
    const SessionView& s;
    StagedContent& staged;
    ~Removal() { remove_staged(s, staged); }
  } removal{s, staged};

  return with_manifest_lock(s, [&](ManifestLockHold& hold) -> Status<AppError> {
    TAVI_TRY(FetchedManifest fetched, fetch_manifest_tagged(s));
    TAVI_TRY_VOID(detail::check_lock_still(s, file_id, held));
    const auto it = fetched.manifest.files.find(std::string(file_id));
    if (it == fetched.manifest.files.end()) return err(file_not_found(file_id));
    FileEntry& entry = it->second;
    if (entry.version == kMaxVersion) return err(version_limit(file_id));

    TAVI_TRY(const HeadObjectResult blob, head_object(s.storage, blob_key(file_id)));
    TAVI_TRY_VOID(hold.confirm());
    TAVI_TRY_VOID(replace_blob(s, file_id, staged, blob.exists ? blob.etag : std::string()));

    const FileEntry replaced = entry;
    entry.version += 1;
    entry.size = content.size();
    entry.checksum_sha256 = checksum;
    entry.uploaded_by = s.display_name;
    entry.uploaded_at = s.clock.now();
    TAVI_TRY_VOID(save_new_version(s, file_id, fetched, replaced));

    // The record now describes the committed version: when the lock cannot
    // be released below, a repeated check-in finds the content unchanged and
    // uploads nothing again.
    if (auto w = write_checksum_record(ws.workspace_dir, file_id, checksum); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id,
                           display(w.error())));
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
    if (read.error().description == kFileTooLarge) return err(AppError::message(too_large_text()));
    return err(std::move(read).error());
  }
  const Bytes content = std::move(read).value();
  const std::string checksum = sha256_hex(ByteView(content));

  const auto record = load_checksum_record(ws.workspace_dir, file_id);
  if (!checksum_record_matches(record, checksum)) {
    TAVI_TRY_VOID(commit_new_version(ws, file_id, content, checksum, held));
  } else {
    // Nothing to commit: the lock is released as it was judged, re-read
    // right before a delete conditional on that read.
    TAVI_TRY(const std::string tag, detail::check_lock_still(s, file_id, held));
    if (held) {
      TAVI_TRY(const bool deleted, detail::delete_lock_as_read(s.storage, lock_key(file_id), tag));
      if (!deleted) return err(LockError{LockError::BrokenWhileCheckingIn{}});
    }
  }
  remove_checksum_record(ws.workspace_dir, file_id);
  record_lock_history(s.storage, new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                      HistoryWriter::Checkin);
  return kOk;
}

}  // namespace tavilund
