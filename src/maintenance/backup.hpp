// The workspace backup: a plain, readable copy of the whole workspace in a
// local folder. It only reads from the bucket.
//
// Layout of the backup folder (every file written with write_file_atomic, so
// a copy from an earlier backup at the same path is replaced whole; nothing
// is ever deleted there):
//   manifest.json                the manifest of this run, indented JSON,
//                                written before any file
//   [folder/…/]name              the decrypted content of each entry
//   <file id>.history.jsonl      the entry's lock history, byte for byte,
//                                always at the top level, when it exists
// A name that would replace another copy of this run, or stand where a folder
// of this run must go, is written as "STEM (ID)EXT"; a top-level folder named
// like one of the backup's own records is made under that form (see
// maintenance/backup_paths.hpp); either with one diagnostic line.
//
// Entries are handled one at a time in the manifest's order. Per entry:
//   identifier not 12 lower-case hex digits, unsafe name or folder
//       -> "[tavilund] Skipping backup of file ID — unsafe name: VALUE";
//          nothing is read for it, its history included
//   blob download fails  -> "… Skipping backup of NAME — download failed: TEXT"
//   blob longer than the cap (none of its body is read when its answer
//   announces its length; else no further than one byte past the cap)
//                        -> "… Skipping backup of NAME — blob exceeds size cap (N bytes)"
//   blob does not decrypt -> "… Skipping backup of NAME — decryption failed: TEXT"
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
#include "manifest/session_view.hpp"

namespace tavilund {

// 200 MiB: the largest stored blob (the encrypted form) that is decrypted.
inline constexpr std::uint64_t kBackupBlobCap = 209'715'200;

struct BackupOptions {
  std::uint64_t blob_cap = kBackupBlobCap;
};

// Returns the names written (in manifest order; a renamed entry under the name
// it was written as), or
//   IoError        the backup folder or "manifest.json" could not be written
//   the fetch_manifest error (nothing but the backup folder is written)
//   when the manifest lists files, not one was saved and some download or
//   write failed, or some stored content did not match its entry: the last
//   such failure (S3Error, IoError, or the AppError::Message of
//   content_mismatch_text; what was written stays)
AppResult<std::vector<std::string>> backup_all(const SessionView& session,
                                               const std::filesystem::path& backup_dir,
                                               const BackupOptions& options = {});

}  // namespace tavilund
