/*
 * Writes a decrypted copy of the workspace into a local folder, together with its manifest and the
 * history objects. The manifest is fetched once and drives the run: each entry is checked, given a
 * local name, downloaded, decrypted, compared with its checksum and written. Trouble with one
 * entry's name or stored content is logged and skips that entry, whereas a failed manifest fetch,
 * folder creation or write of the manifest or content ends the run with an error and leaves the
 * files written so far.
 */
#include "sync/backup.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/atomic_write.hpp"
#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "locks/lock_history_entry.hpp"
#include "s3/object_download_capped.hpp"
#include "s3/object_io.hpp"
#include "sync/backup_paths.hpp"
#include "sync/detail/lock_steps.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/stored_content.hpp"

namespace tavilund {
namespace {

// An absolute component would replace the whole path under operator/=, so the folders must come
// from backup_target, which refuses leading separators and drive letters.
std::filesystem::path folder_path(const std::filesystem::path& root,
                                  const std::vector<std::string>& folders) {
  std::filesystem::path p = root;
  for (const auto& f : folders) p /= f;
  return p;
}

// The decrypted content of the entry's blob, or std::nullopt after its
// skipping line.
std::optional<Bytes> fetch_content(const SessionView& s, const std::string& file_id,
                                   const std::string& name, std::uint64_t cap) {
  // The cap applies to the sealed blob as stored, not to the decrypted content.
  auto blob = get_object_capped(s.storage, detail::blob_key(file_id), cap);
  if (!blob.ok()) {
    log_line(fmt::format("Skipping backup of {} \u2014 download failed: {}", name,
                         display(blob.error())));
    return std::nullopt;
  }
  // Exceeding the cap arrives as a successful result with a flag, so it needs its own test before
  // the body is used.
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
// skipping line.
bool content_is_described(const Bytes& content, const FileEntry& entry) {
  if (content_matches(ByteView(content), entry.checksum_sha256)) return true;
  log_line(fmt::format(
      "Skipping backup of {} \u2014 stored content does not match its checksum (a check-in of it "
      "may have been interrupted)",
      entry.name));
  return false;
}

// Copies the history object; an absent or unreadable one, or a failed write,
// leaves no copy and no line.
void copy_history(const SessionView& s, const std::filesystem::path& backup_dir,
                  const std::string& file_id) {
  auto history = get_object(s.storage, history_key(file_id));
  if (!history.ok()) return;
  (void)write_file_atomic(backup_dir / backup_history_name(file_id), history.value());
}

}  // namespace

AppResult<std::vector<std::string>> backup_all(const SessionView& session,
                                               const std::filesystem::path& backup_dir,
                                               const BackupOptions& options) {
  TAVI_TRY_VOID(detail::make_folder(backup_dir));
  TAVI_TRY(const Manifest manifest, fetch_manifest(session));
  // Written before any entry, so a run that ends early still leaves the manifest beside the copies
  // it made.
  TAVI_TRY_VOID(write_file_atomic(backup_dir / kBackupManifestName,
                                  to_bytes(serialize_manifest_pretty(manifest))));

  std::vector<std::string> saved;
  std::vector<std::string> skipped;
  // Lives for the whole loop, because it must remember each name handed out. The map has no fixed
  // order, so which of two clashing entries keeps its plain name can differ between runs.
  BackupPathPlan plan;
  for (const auto& [file_id, entry] : manifest.files) {
    // The identifier becomes a bucket key and a local file name: a value
    // that is not one names nothing.
    if (!is_valid_file_id(file_id)) {
      log_line(fmt::format("Skipping backup of file {} \u2014 unsafe name: {}", file_id, file_id));
      skipped.push_back(entry.name);
      // Leaves before copy_history too, as the identifier would also name the history object and
      // its local copy.
      continue;
    }
    auto target = backup_target(entry.folder, entry.name);
    if (!target.ok()) {
      log_line(fmt::format("Skipping backup of file {} \u2014 unsafe name: {}", file_id,
                           target.error()));
      skipped.push_back(entry.name);
      continue;
    }

    // Claimed before the download, so the name stays taken even if the content is then skipped; a
    // later entry with the same folder and name is renamed all the same.
    const std::optional<std::string> written_name = plan.claim(target.value(), file_id);
    if (!written_name) {
      log_line(fmt::format("Skipping backup of {} \u2014 no free name in the backup folder",
                           entry.name));
      skipped.push_back(entry.name);
    } else if (auto content = fetch_content(session, file_id, entry.name, options.blob_cap);
               content && content_is_described(*content, entry)) {
      if (*written_name != entry.name) {
        log_line(fmt::format("Backup of {} written as {}: its path is taken in the backup folder",
                             entry.name, *written_name));
      }
      const std::filesystem::path folder = folder_path(backup_dir, target->folders);
      TAVI_TRY_VOID(detail::make_folder(folder));
      TAVI_TRY_VOID(write_file_atomic(folder / *written_name, *content));
      // The bare name as written, without its folder, so equal names from different folders appear
      // twice in the result.
      saved.push_back(*written_name);
    } else {
      skipped.push_back(entry.name);
    }
    // Also reached when the content was skipped, so the history is kept even for a file whose blob
    // could not be saved.
    copy_history(session, backup_dir, file_id);
  }

  // Skipped entries do not make the run fail; the caller gets only the saved names, and this line
  // is the summary of the rest.
  if (!skipped.empty()) {
    log_line(fmt::format("Backup completed with {} files skipped: {}", skipped.size(),
                         debug_list(skipped)));
  }
  return saved;
}

}  // namespace tavilund
