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
#include "s3/object_store.hpp"
#include "workspace/private_folder.hpp"

namespace tavilund {
namespace {

std::filesystem::path folder_path(const std::filesystem::path& root,
                                  const std::vector<std::string>& folders) {
  std::filesystem::path p = root;
  for (const auto& f : folders) p /= f;
  return p;
}

// Why an entry's content was not saved: the reason its line and the answer
// give, and the failure it counts as when not one file could be saved (none
// for a blob over the cap or one that does not decrypt: the store answered).
struct Skip {
  std::string reason;
  std::optional<AppError> failure;
};

// The decrypted content of the entry's blob: the one read of committed
// content the backup makes.
Result<Bytes, Skip> fetch_content(const SessionView& s, const std::string& file_id,
                                  std::uint64_t cap) {
  auto blob = get_object_capped(s.storage, blob_key(file_id), cap);
  if (!blob.ok()) {
    return err(Skip{"download failed: " + display(blob.error()), AppError(blob.error())});
  }
  if (blob->over_cap) {
    return err(Skip{fmt::format("blob exceeds size cap ({} bytes)", blob->length), std::nullopt});
  }
  auto plain = decrypt_envelope(blob->body, s.master_key);
  if (!plain.ok()) {
    return err(Skip{"decryption failed: " + display(plain.error()), std::nullopt});
  }
  return std::move(plain).value();
}

// Content with the index entry that describes it.
struct Described {
  Bytes content;
  FileEntry entry;
};

// The content the entry describes: the blob's, when it is that; else what
// read_committed_content finds with a fresh index (a check-in that committed
// since the backup read the index, or one whose commit came before its copy
// over the blob), with the entry that describes it then. Content the index
// does not describe (left by an interrupted check-in of an earlier version
// of this program) is not saved.
Result<Described, Skip> described_content(const SessionView& s, const std::string& file_id,
                                          const FileEntry& entry, Bytes content) {
  if (content_matches(ByteView(content), entry.checksum_sha256)) {
    return Described{std::move(content), entry};
  }
  auto committed = read_committed_content(s, file_id, entry);
  if (committed.ok() && committed->has_value()) {
    const ByteView plain = (*committed)->plain;
    return Described{Bytes(plain.begin(), plain.end()), std::move((*committed)->entry)};
  }
  return err(Skip{
      "stored content does not match its checksum (a check-in of it may have been interrupted)",
      AppError::message(content_mismatch_text(entry.name))});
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

// The backup's copy of the manifest, listing `listed`'s entries.
Status<IoError> write_manifest_copy(const std::filesystem::path& backup_dir,
                                    const Manifest& listed) {
  return write_file_atomic(backup_dir / kBackupManifestName,
                           to_bytes(serialize_manifest_pretty(listed)));
}

// What one run has saved and left out so far.
class Outcome {
 public:
  explicit Outcome(const Manifest& manifest) { listed_.salt = manifest.salt; }

  void saved(const std::string& file_id, const FileEntry& entry, const BackupTarget& placed) {
    report_.saved.push_back(placed.name);
    listed_.files.insert_or_assign(file_id, entry);
  }
  // Skips the entry with its line; a failure is kept for the answer.
  void skipped(const std::string& file_id, const FileEntry& entry, Skip skip) {
    log_line(fmt::format("Skipping backup of {} \u2014 {}", entry.name, skip.reason));
    note(file_id, entry, std::move(skip));
  }
  // The same for an entry whose identifier, name or folder names no path.
  void unsafe(const std::string& file_id, const FileEntry& entry, const std::string& value) {
    Skip skip{"unsafe name: " + value, std::nullopt};
    log_line(fmt::format("Skipping backup of file {} \u2014 {}", file_id, skip.reason));
    note(file_id, entry, std::move(skip));
  }

  const Manifest& listed() const { return listed_; }
  const BackupReport& report() const { return report_; }
  // How far the run has come of `total` entries, `current` just handled.
  BackupProgress progress(std::uint32_t total, std::string current) const {
    return BackupProgress{static_cast<std::uint32_t>(report_.saved.size() + report_.skipped.size()),
                          total, std::move(current),
                          static_cast<std::uint32_t>(report_.saved.size()),
                          static_cast<std::uint32_t>(report_.skipped.size())};
  }
  BackupReport take_report() { return std::move(report_); }
  // Why the latest copy could not be made.
  std::optional<AppError>& last_failure() { return last_failure_; }

 private:
  void note(const std::string& file_id, const FileEntry& entry, Skip skip) {
    if (skip.failure) last_failure_ = std::move(skip.failure);
    report_.skipped.push_back(
        SkippedFile{file_id, entry.name, entry.folder, std::move(skip.reason)});
  }

  Manifest listed_;  // the entries saved: what the manifest copy lists
  BackupReport report_;
  std::optional<AppError> last_failure_;
};

// Reads, checks and writes one entry's copy at `placed`. Returns the index
// entry that describes the content saved (a check-in may have committed
// since `entry` was read).
Result<FileEntry, Skip> save_copy(const SessionView& session,
                                  const std::filesystem::path& backup_dir,
                                  const std::string& file_id, const FileEntry& entry,
                                  const BackupTarget& target, const BackupTarget& placed,
                                  std::uint64_t cap) {
  TAVI_TRY(Bytes read, fetch_content(session, file_id, cap));
  TAVI_TRY(Described described, described_content(session, file_id, entry, std::move(read)));
  const Bytes& content = described.content;
  if (placed != target) {
    log_line(fmt::format("Backup of {} written as {}: its path is taken in the backup folder",
                         entry.name,
                         placed.folders == target.folders ? placed.name : shown_path(placed)));
  }
  // One copy the local file system refuses (a name or depth it cannot hold)
  // costs that copy alone.
  if (auto written = write_copy(backup_dir, placed, content); !written.ok()) {
    return err(
        Skip{"write failed: " + display(written.error()), AppError(std::move(written).error())});
  }
  return std::move(described.entry);
}

}  // namespace

AppResult<BackupReport> backup_all(const SessionView& session,
                                   const std::filesystem::path& backup_dir,
                                   const BackupOptions& options) {
  TAVI_TRY_VOID(make_folder(backup_dir));
  TAVI_TRY(const Manifest manifest, fetch_manifest(session));
  Outcome outcome(manifest);
  // Nothing is listed before its copy is made.
  TAVI_TRY_VOID(write_manifest_copy(backup_dir, outcome.listed()));

  // Every folder a copy will need is known before the first file is placed,
  // so a file never stands where a later entry's folder must go.
  BackupPathPlan plan;
  for (const auto& [file_id, entry] : manifest.files) {
    if (!is_valid_file_id(file_id)) continue;
    if (auto target = backup_target(entry.folder, entry.name); target.ok()) {
      plan.reserve_folders(*target, file_id);
    }
  }

  const auto total = static_cast<std::uint32_t>(manifest.files.size());
  report_backup_progress(options.progress, outcome.progress(total, ""));
  for (const auto& [file_id, entry] : manifest.files) {
    // The identifier becomes a bucket key and a local file name: a value
    // that is not one names nothing.
    if (!is_valid_file_id(file_id)) {
      outcome.unsafe(file_id, entry, file_id);
      report_backup_progress(options.progress, outcome.progress(total, entry.name));
      continue;
    }
    auto target = backup_target(entry.folder, entry.name);
    if (!target.ok()) {
      outcome.unsafe(file_id, entry, target.error());
      report_backup_progress(options.progress, outcome.progress(total, entry.name));
      continue;
    }
    if (const std::optional<BackupTarget> placed = plan.claim(target.value(), file_id); !placed) {
      outcome.skipped(file_id, entry, Skip{"no free name in the backup folder", std::nullopt});
    } else if (auto saved = save_copy(session, backup_dir, file_id, entry, *target, *placed,
                                      options.blob_cap);
               saved.ok()) {
      outcome.saved(file_id, *saved, *placed);
    } else {
      outcome.skipped(file_id, entry, std::move(saved).error());
    }
    copy_history(session, backup_dir, file_id);
    report_backup_progress(options.progress, outcome.progress(total, entry.name));
  }

  const BackupReport& report = outcome.report();
  if (!report.skipped.empty()) {
    std::vector<std::string> names;
    names.reserve(report.skipped.size());
    for (const SkippedFile& f : report.skipped) names.push_back(f.name);
    log_line(
        fmt::format("Backup completed with {} files skipped: {}", names.size(), debug_list(names)));
  }
  TAVI_TRY_VOID(write_manifest_copy(backup_dir, outcome.listed()));
  // Files listed and none saved, through failures (the store went away, the
  // disk refuses every copy, no stored content matches its index): that is
  // no backup.
  if (report.saved.empty() && !manifest.files.empty() && outcome.last_failure()) {
    return err(*std::move(outcome.last_failure()));
  }
  return outcome.take_report();
}

}  // namespace tavilund
