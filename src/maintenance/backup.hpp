// The workspace backup: a plain, readable copy of the whole workspace in a
// local folder. It only reads from the bucket.
//
// Layout of the backup folder (every file written with write_file_atomic, so
// a copy from an earlier backup at the same path is replaced whole; nothing
// is ever deleted there):
//   manifest.json                the manifest of this run, indented JSON,
//                                listing only the entries whose content this
//                                run saved: written first with no entries
//                                (so a run that stops half-way leaves no
//                                listing of copies it never made), and again
//                                after the last copy with the saved ones
//   [folder/…/]name              the decrypted content of each entry
//   <file id>.history.jsonl      the entry's lock history, byte for byte,
//                                always at the top level, when it exists
// A name that would replace another copy of this run, or stand where a folder
// of this run must go, is written as "STEM (ID)EXT"; a top-level folder named
// like one of the backup's own records is made under that form (see
// maintenance/backup_paths.hpp); either with one diagnostic line.
//
// Entries are handled one at a time in the manifest's order, each told to
// the options' progress receiver when done. Per entry, the
// reason it is skipped for (the answer's and the line's, after the dash):
//   identifier not 12 lower-case hex digits, unsafe name or folder
//       -> "[tavilund] Skipping backup of file ID — unsafe name: VALUE";
//          nothing is read for it, its history included
//   both its names taken in the backup folder
//                        -> "… Skipping backup of NAME — no free name in the backup folder"
//   blob download fails  -> "… Skipping backup of NAME — download failed: TEXT"
//   blob longer than the cap (none of its body is read when its answer
//   announces its length; else no further than one byte past the cap)
//                        -> "… Skipping backup of NAME — blob exceeds size cap (N bytes)"
//   blob does not decrypt -> "… Skipping backup of NAME — decryption failed: TEXT"
//   content does not match the entry's checksum
//                        -> "… Skipping backup of NAME — stored content does not match its
//                            checksum (a check-in of it may have been interrupted)"
//   its folder or content cannot be written (a name or depth the local file
//   system refuses)
//                        -> "… Skipping backup of NAME — write failed: TEXT"
//   otherwise the content is written and the name (as written) is saved.
// The history copy is attempted for every entry past the first check; its
// absence or failure is passed over silently. After a run with skipped
// entries: "[tavilund] Backup completed with N files skipped: [\"a\", …]".
//
// Thread-safety: any number of backups may run at once (into different
// folders); each runs its steps strictly one after the other, file work on
// the blocking pool. It takes neither the manifest write mutex nor the
// manifest lock object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/errors.hpp"
#include "maintenance/backup_progress.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// 200 MiB: the largest stored blob (the encrypted form) that is decrypted.
inline constexpr std::uint64_t kBackupBlobCap = 209'715'200;

struct BackupOptions {
  std::uint64_t blob_cap = kBackupBlobCap;
  // Told once the manifest is fetched (nothing handled yet) and after each
  // entry, saved or skipped (maintenance/backup_progress.hpp).
  BackupProgressFn progress;
};

// A listed file whose content the backup did not save.
struct SkippedFile {
  std::string file_id;
  std::string name;    // the entry's name
  std::string folder;  // the entry's folder
  std::string reason;  // as the skipping line gives it after the dash
  friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

struct BackupReport {
  std::vector<std::string> saved;    // names as written, in manifest order
  std::vector<SkippedFile> skipped;  // in manifest order
};

// Returns what was saved and what was left out (a renamed entry under the
// name it was written as), or
//   IoError        the backup folder or "manifest.json" could not be written
//   the fetch_manifest error (nothing but the backup folder is written)
//   when the manifest lists files, not one was saved and some download or
//   write failed, or some stored content did not match its entry: the last
//   such failure (S3Error, IoError, or the AppError::Message of
//   content_mismatch_text; what was written stays, and "manifest.json"
//   lists no entry)
AppResult<BackupReport> backup_all(const SessionView& session,
                                   const std::filesystem::path& backup_dir,
                                   const BackupOptions& options = {});

}  // namespace tavilund
