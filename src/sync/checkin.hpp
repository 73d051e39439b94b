// Check-in: the member's edited working copy becomes the file's next version,
// and the file's lock is released.
//
// checkin_file reads the file's lock object first and refuses when another
// member holds a live lock (one not expired by the 300-second rule). It reads
// the lock again under the manifest lock right before the commit, and right
// before the lock delete; when its holder or time is no longer the one it
// started with (broken, taken anew, or gone), the check-in stops there and
// releases nothing: no lock delete, no "unlocked" line, the checksum record
// stays. It hashes
// the local copy; when the hash equals the checksum record, nothing is
// uploaded. Otherwise it seals the bytes into the file's blob and, under the
// manifest write order, raises the entry's version by one and records size,
// checksum, uploader and time. Then it writes the new checksum into the
// checksum record (so a retry after a failed lock delete uploads nothing),
// deletes the lock object, removes the record and appends an "unlocked"
// history line. The local copy stays.
//
// Thread-safety: no state of its own; the manifest change is serialised by
// the session's manifest write mutex and the manifest lock object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "sync/workspace_view.hpp"

namespace tavilund {

// "File not found at 'PATH'. Was it moved or deleted? Use 'Discard & Release'
// to release the lock without saving."
std::string local_copy_missing_text(const std::filesystem::path& path);

// Checks in `file_id` from its working copy, or from `file_path` when given
// (used unchanged). Returns ok, or
//   the fetch's error; "File not found: " + id (invalid or unlisted
//     identifier, also when the entry is gone under the manifest lock);
//   LockError::Locked ("Lock error: File is locked by NAME since TIME") when
//     another member holds a live lock; AppError::S3 when the lock object
//     cannot be read (not found is no obstacle);
//   the local-name check's text, or the name-in-use text when another file
//     with a checksum record here holds the entry's name (no file_path given);
//   local_copy_missing_text; AppError::Io for a failed read (regular files
//     only: a FIFO or device is refused without blocking);
//   AppError::Crypto / AppError::S3 for sealing or writing the blob;
//   the errors of the manifest write order; "Version limit reached for file:
//     " + id when the version cannot be raised;
//   AppError::S3 when the lock object cannot be deleted (the new version is
//     committed; the record then holds its checksum);
//   LockError::BrokenWhileCheckingIn ("Lock error: Your lock was broken while
//     checking in. …") when the lock changed before the commit (the blob may
//     already hold the new content; the manifest is unchanged) or before the
//     lock delete (the new version is committed).
Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path);

}  // namespace tavilund
