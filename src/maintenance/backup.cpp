#include "maintenance/backup.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/atomic_write.hpp"
#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "locks/lock_history_entry.hpp"
#include "maintenance/backup_paths.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/stored_content.hpp"
#include "s3/object_download_capped.hpp"
#include "s3/object_io.hpp"
#include "workspace/private_folder.hpp"

namespace tavilund {
namespace {

std::filesystem::path folder_path(const std::filesystem::path& root,
                                  const std::vector<std::string>& folders) {
  std::filesystem::path p = root;
  for (const auto& f : folders) p /= f;
  return p;
}

// The decrypted content of the entry's blob, or std::nullopt after its
// skipping line (a failed download is kept in `download_failure`).
std::optional<Bytes> fetch_content(const SessionView& s, const std::string& file_id,
                                   const std::string& name, std::uint64_t cap,
                                   std::optional<AppError>& download_failure) {
  auto blob = get_object_capped(s.storage, blob_key(file_id), cap);
  if (!blob.ok()) {
    log_line(fmt::format("Skipping backup of {} \u2014 download failed: {}", name,
                         display(blob.error())));
    download_failure = AppError(blob.error());
    return std::nullopt;
  }
  if (blob->over_cap) {
    log_line(fmt::format("Skipping backup of {} \u2014 blob exceeds size cap ({} bytes)", name,
                         blob->length));
    return std::nullopt;
  }
  auto plain = decrypt_envelope(blob->body, s.master_key);
  if (!plain.ok()) {
    log_line(fmt::format("Skipping backup of {} \u2014 decryption failed: {}", name,
                         display(plain.error())));
    return std::nullopt;
  }
  return std::move(plain).value();
}

// True when `content` is what the entry describes; otherwise (a check-in
// that did not finish left the blob ahead of the index) false after its
// skipping line, with the mismatch kept in `failure`.
bool content_is_described(const Bytes& content, const FileEntry& entry,
                          std::optional<AppError>& failure) {
  if (content_matches(ByteView(content), entry.checksum_sha256)) return true;
  failure = AppError::message(content_mismatch_text(entry.name));
  log_line(fmt::format(
      "Skipping backup of {} \u2014 stored content does not match its checksum (a check-in of it "
      "may have been interrupted)",
      entry.name));
  return false;
}

// Makes the copy's folders and writes its content.
Status<IoError> write_copy(const std::filesystem::path& backup_dir, const BackupTarget& placed,
                           ByteView content) {
  const std::filesystem::path folder = folder_path(backup_dir, placed.folders);
  TAVI_TRY_VOID(make_folder(folder));
  return write_file_atomic(folder / placed.name, content);
}

// "name" or "folder/…/name", as the diagnostic lines show a placed copy.
std::string shown_path(const BackupTarget& placed) {
  std::string out;
  for (const auto& f : placed.folders) out += f + "/";
  return out + placed.name;
}

// Copies the history object; an absent or unreadable one, or a failed write,
// leaves no copy and no line.
void copy_history(const SessionView& s, const std::filesystem::path& backup_dir,
                  const std::string& file_id) {
  auto history = get_object(s.storage, history_key(file_id), kHistoryReadLimit);
  if (!history.ok()) return;
  (void)write_file_atomic(backup_dir / backup_history_name(file_id), history.value());
}

}  // namespace

AppResult<std::vector<std::string>> backup_all(const SessionView& session,
                                               const std::filesystem::path& backup_dir,
                                               const BackupOptions& options) {
  TAVI_TRY_VOID(make_folder(backup_dir));
  TAVI_TRY(const Manifest manifest, fetch_manifest(session));
  TAVI_TRY_VOID(write_file_atomic(backup_dir / kBackupManifestName,
                                  to_bytes(serialize_manifest_pretty(manifest))));

  // Every folder a copy will need is known before the first file is placed,
  // so a file never stands where a later entry's folder must go.
  BackupPathPlan plan;
  for (const auto& [file_id, entry] : manifest.files) {
    if (!is_valid_file_id(file_id)) continue;
    if (auto target = backup_target(entry.folder, entry.name); target.ok()) {
      plan.reserve_folders(*target, file_id);
    }
  }

  std::vector<std::string> saved;
  std::vector<std::string> skipped;
  // Why the latest copy could not be made: answered when not one was saved.
  std::optional<AppError> last_failure;
  for (const auto& [file_id, entry] : manifest.files) {
    // The identifier becomes a bucket key and a local file name: a value
    // that is not one names nothing.
    if (!is_valid_file_id(file_id)) {
      log_line(fmt::format("Skipping backup of file {} \u2014 unsafe name: {}", file_id, file_id));
      skipped.push_back(entry.name);
      continue;
    }
    auto target = backup_target(entry.folder, entry.name);
    if (!target.ok()) {
      log_line(fmt::format("Skipping backup of file {} \u2014 unsafe name: {}", file_id,
                           target.error()));
      skipped.push_back(entry.name);
      continue;
    }

    const std::optional<BackupTarget> placed = plan.claim(target.value(), file_id);
    if (!placed) {
      log_line(fmt::format("Skipping backup of {} \u2014 no free name in the backup folder",
                           entry.name));
      skipped.push_back(entry.name);
    } else if (auto content =
                   fetch_content(session, file_id, entry.name, options.blob_cap, last_failure);
               content && content_is_described(*content, entry, last_failure)) {
      if (*placed != *target) {
        log_line(fmt::format(
            "Backup of {} written as {}: its path is taken in the backup folder", entry.name,
            placed->folders == target->folders ? placed->name : shown_path(*placed)));
      }
      // One copy the local file system refuses (a name or depth it cannot
      // hold) costs that copy alone.
      if (auto written = write_copy(backup_dir, *placed, *content); written.ok()) {
        saved.push_back(placed->name);
      } else {
        log_line(fmt::format("Skipping backup of {} \u2014 write failed: {}", entry.name,
                             display(written.error())));
        skipped.push_back(entry.name);
        last_failure = AppError(std::move(written).error());
      }
    } else {
      skipped.push_back(entry.name);
    }
    copy_history(session, backup_dir, file_id);
  }

  if (!skipped.empty()) {
    log_line(fmt::format("Backup completed with {} files skipped: {}", skipped.size(),
                         debug_list(skipped)));
  }
  // Files listed and none saved, through failures (the store went away, the
  // disk refuses every copy, no stored content matches its index): that is
  // no backup.
  if (saved.empty() && !manifest.files.empty() && last_failure)
    return err(*std::move(last_failure));
  return saved;
}

}  // namespace tavilund
