#include "sync/checkin.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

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
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "sync/checksum_records.hpp"
#include "sync/detail/lock_steps.hpp"
#include "sync/lock_history_store.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/manifest_write.hpp"
#include "sync/working_copy.hpp"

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

// Seals the content into the blob and records the new version under the
// manifest write order.
// The lock is read again under the manifest lock, right before the commit:
// a check-in whose lock was broken meanwhile commits nothing.
Status<AppError> commit_new_version(const SessionView& s, std::string_view file_id,
                                    const Bytes& content, const std::string& checksum,
                                    const std::optional<detail::LockHolding>& held) {
  TAVI_TRY(const Bytes sealed, encrypt_envelope(content, s.master_key));
  TAVI_TRY_VOID(put_object(s.storage, detail::blob_key(file_id), sealed, false));
  return change_manifest(s, [&](Manifest& manifest) -> Status<AppError> {
    TAVI_TRY_VOID(detail::check_lock_still(s, file_id, held));
    const auto it = manifest.files.find(std::string(file_id));
    if (it == manifest.files.end()) return err(detail::file_not_found(file_id));
    FileEntry& entry = it->second;
    if (entry.version == kMaxVersion) return err(version_limit(file_id));
    entry.version += 1;
    entry.size = content.size();
    entry.checksum_sha256 = checksum;
    entry.uploaded_by = s.display_name;
    entry.uploaded_at = s.clock.now();
    return kOk;
  });
}

}  // namespace

// "File exceeds maximum size of 100 MB", as uploads refuse such a file.
std::string too_large_text() {
  return fmt::format("File exceeds maximum size of {} MB", kMaxFileSize / 1'048'576);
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
  if (!is_valid_file_id(file_id)) return err(detail::file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(detail::file_not_found(file_id));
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
  auto read = run_blocking([&] { return read_regular_file(path, kMaxFileSize); });
  if (!read.ok()) {
    if (read.error().description == kFileTooLarge) return err(AppError::message(too_large_text()));
    return err(std::move(read).error());
  }
  const Bytes content = std::move(read).value();
  const std::string checksum = sha256_hex(ByteView(content));

  const auto record = load_checksum_record(ws.workspace_dir, file_id);
  if (!checksum_record_matches(record, checksum)) {
    TAVI_TRY_VOID(commit_new_version(s, file_id, content, checksum, held));
    // The record now describes the committed version: when the lock delete
    // below fails, a repeated check-in finds the content unchanged and
    // uploads nothing again.
    if (auto w = write_checksum_record(ws.workspace_dir, file_id, checksum); !w.ok()) {
      log_line(fmt::format("Failed to update the checksum record for {}: {}", file_id,
                           display(w.error())));
    }
  }

  TAVI_TRY_VOID(detail::check_lock_still(s, file_id, held));
  TAVI_TRY_VOID(delete_object(s.storage, lock_key(file_id)));
  remove_checksum_record(ws.workspace_dir, file_id);
  record_lock_history(s.storage, new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                      HistoryWriter::Checkin);
  return kOk;
}

}  // namespace tavilund
