#include "manifest/stored_content.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "lib/log.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock_hold.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staged_content.hpp"
#include "s3/object_store.hpp"
#include "s3/read_limits.hpp"

namespace tavilund {
namespace {

// The blob, read and opened; `entry` is left for the caller.
AppResult<CommittedContent> read_blob(const SessionView& session, std::string_view file_id) {
  CommittedContent out;
  TAVI_TRY(out.sealed, get_object(session.storage, blob_key(file_id), kBlobReadLimit));
  TAVI_TRY(const auto plain, open_envelope_in_place(out.sealed, session.master_key));
  out.plain = ByteView(plain);
  return out;
}

bool holds(const AppResult<CommittedContent>& read, const FileEntry& entry) {
  return read.ok() && content_matches(read->plain, entry.checksum_sha256);
}

// Completes the copy of a commit whose staged object `staged` holds what the
// index describes as `checksum`, when the manifest lock can be had at once:
// a member who holds it may be that very commit, and completes it itself.
// Every failure is logged and passed over: readers go on finding the staged
// object until a copy is made.
void complete_copy_when_free(const SessionView& session, std::string_view file_id,
                             std::string_view checksum, const StagedObject& staged) {
  std::unique_lock<std::mutex> in_order(session.manifest_write_lock, std::try_to_lock);
  if (!in_order.owns_lock()) return;
  auto hold = ManifestLockHold::acquire(session);
  if (!hold.ok()) return;
  auto done = [&]() -> Status<AppError> {
    // Under the lock the index is read again: a commit made since the
    // staged object was found supersedes it.
    TAVI_TRY(const Manifest now, fetch_manifest(session));
    const auto it = now.files.find(std::string(file_id));
    if (it == now.files.end() || it->second.checksum_sha256 != checksum) return kOk;
    TAVI_TRY(const AfterCopy after, after_copy_of(session, file_id, staged));
    return complete_copy(session, **hold, file_id, staged, after);
  }();
  if (!done.ok()) {
    log_line(fmt::format("Could not complete the copy of a committed version of {}: {}", file_id,
                         display(done.error())));
  }
}

}  // namespace

bool content_matches(ByteView plain, std::string_view checksum) {
  return sha256_hex(plain) == checksum;
}

std::string content_mismatch_text(std::string_view name) {
  return fmt::format(
      "The stored content of '{}' does not match the file index: a check-in of it may have been "
      "interrupted. It can be read again once the file is checked in.",
      name);
}

std::string discard_unfinished_text(std::string_view name) {
  return fmt::format(
      "Cannot discard \u2014 the stored content of '{}' comes from a check-in that did not "
      "finish. Check the file in again to complete it.",
      name);
}

AppResult<std::optional<CommittedContent>> read_committed_content(const SessionView& session,
                                                                  std::string_view file_id,
                                                                  const FileEntry& entry,
                                                                  CompleteCopies complete) {
  using Found = std::optional<CommittedContent>;
  auto blob = read_blob(session, file_id);
  if (holds(blob, entry)) {
    blob->entry = entry;
    return Found(std::move(blob).value());
  }
  // The index may have moved on since the caller read it.
  TAVI_TRY(const Manifest fresh, fetch_manifest(session));
  const auto it = fresh.files.find(std::string(file_id));
  if (it == fresh.files.end()) return err(file_not_found(file_id));
  const FileEntry& now = it->second;
  if (holds(blob, now)) {
    blob->entry = now;
    return Found(std::move(blob).value());
  }
  // A commit whose copy over the blob has not been made yet. The blob's
  // bytes go first: a large file is not held twice.
  std::optional<AppError> blob_failure;
  if (!blob.ok()) blob_failure = std::move(blob).error();
  blob = AppResult<CommittedContent>(CommittedContent{});
  TAVI_TRY(auto staged, find_staged_content(session, file_id, now.checksum_sha256));
  if (staged) {
    if (complete == CompleteCopies::Yes) {
      complete_copy_when_free(session, file_id, now.checksum_sha256, staged->object);
    }
    return Found(CommittedContent{std::move(staged->sealed), staged->plain, now});
  }
  // Or one whose copy was made, and its staged object removed, after the blob
  // was read.
  auto again = read_blob(session, file_id);
  if (holds(again, now)) {
    again->entry = now;
    return Found(std::move(again).value());
  }
  if (blob_failure) return err(*std::move(blob_failure));
  return Found();
}

AppResult<CommittedContent> read_committed_content_or_refuse(const SessionView& session,
                                                             std::string_view file_id,
                                                             const FileEntry& entry) {
  TAVI_TRY(std::optional<CommittedContent> content,
           read_committed_content(session, file_id, entry));
  if (!content) return err(AppError::message(content_mismatch_text(entry.name)));
  return std::move(*content);
}

}  // namespace tavilund
