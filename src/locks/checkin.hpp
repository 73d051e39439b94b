// Check-in: the member's edited working copy becomes the file's next version,
// and the file's lock is released.
//
// checkin_file reads the file's lock object first and refuses when another
// member holds a live lock (one not expired by the 300-second rule). It hashes
// the local copy; when the hash equals the checksum record, nothing is
// uploaded and the lock is released as described below. Otherwise:
//
//   1. the sealed content is written to a staging object of its own
//      (".tavilund/staging/ID.UUID", a fresh key for every attempt): nothing
//      any member reads changes yet, and an attempt that arrives late lands
//      on a key nobody uses again;
//   2. under the manifest write order: the lock is read again, and when its
//      holder or time is no longer the one the check-in started with
//      (broken, taken anew, or gone) the check-in stops there: nothing is
//      written over the blob, no lock delete, no "unlocked" line, the
//      checksum record stays, and checking the file out again works;
//   3. the blob is looked at (HEAD) and the staged content is copied over it
//      on the service, conditional on the staged object's tag and on the
//      blob's where the service keeps those conditions (Ceph RGW ignores
//      them); a copy that reaches the service after its source was deleted
//      copies nothing on any service, since that key is never written again.
//      A copy without an answer is judged by the tag the blob then carries,
//      after the staged object was deleted;
//   4. the entry's version is raised by one with size, checksum, uploader and
//      time, and the manifest saved; the checksum record gets the new
//      checksum (so a retry after a failed lock delete uploads nothing);
//   5. still under the manifest lock, the lock is read again and deleted
//      conditional on that read;
//   6. the staging object is deleted (on every way out of 1 to 5); the
//      record is removed and an "unlocked" history line appended.
// The local copy stays.
//
// What an interruption leaves: before step 3, the last committed version is
// untouched (a staging object may stay, which the clean-up removes once it is
// old). Between the copy of step 3 and the save of step 4 (one round trip,
// under the manifest lock) a process that ends, or a save that fails, leaves
// the blob holding the new content while the index still describes the
// previous version: readers refuse that content (manifest/stored_content.hpp)
// until the file is checked in again.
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
#include "workspace/workspace_view.hpp"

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
//   AppError::Crypto / AppError::S3 for sealing or staging the content, or
//     copying it over the blob (nothing replaced then, but see above for a
//     copy without an answer); kWorkspaceGrabbedText when the blob changed
//     between the commit's look and its copy;
//   the errors of the manifest write order; "Version limit reached for file:
//     " + id when the version cannot be raised;
//   LockError::BrokenWhileCheckingIn ("Lock error: Your lock was broken while
//     checking in. Nothing was released; check the file out again to
//     continue.") when the lock changed before the commit: nothing was
//     written over the blob and the manifest is unchanged;
//   LockError::BrokenAfterCommit ("Lock error: Your lock was broken while
//     checking in. Your changes were saved as the new version, but the lock
//     was not released.") when it changed between the commit and the lock
//     delete; AppError::S3 when the lock object cannot be read or deleted
//     after the commit (the new version is committed; the record then holds
//     its checksum).
Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path);

}  // namespace tavilund
