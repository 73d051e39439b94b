// Cancelling a checkout: the edit ends without saving.
//
// cancel_checkout_file reads the file's lock object first and refuses when
// another member holds a live lock (one not expired by the 300-second rule),
// and when the blob holds content the entry does not describe (manifest/
// stored_content.hpp): the edit must then be checked in. It deletes the lock
// object before anything local, so a failed delete leaves the member's edits
// in place; the lock is read again right before that delete, which is
// conditional on the read, so a lock broken and taken anew while the blob was
// read stays (the discard then stops with LockError::Changed and changes
// nothing). Then it deletes the working copy and the
// checksum record, and appends an "unlocked" history line. The blob and the
// manifest stay as they were. A working copy whose edits were made on a
// version the index no longer lists (workspace/working_copy.hpp: a checkout
// that was to keep them beside did not finish, or another member checked in
// meanwhile) is the only copy of edits never checked in: it is kept beside
// ("STEM (my edits).EXT") instead of deleted.
//
// Thread-safety: no state of its own; any number may run at once.
#pragma once

#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

// Returns ok, or
//   the fetch's error (nothing changed);
//   "File not found: " + id for an identifier that is not 12 lower-case
//     hexadecimal digits (nothing changed);
//   LockError::Locked when another member holds a live lock, AppError::S3
//     when the lock object cannot be read (not found is no obstacle) or
//     deleted; LockError::Changed ("The lock changed while you were
//     confirming. Refresh and try again.") when the lock changed between the
//     first read and the delete; nothing local is changed in these cases;
//   discard_unfinished_text(name) ("Cannot discard — …") when the file's
//     blob holds content its entry does not describe (a check-in that did
//     not finish), or AppError::S3 when the blob cannot be read to tell;
//     nothing is changed then.
// The working copy is deleted (or kept beside) only when the manifest lists
// the file, its name passes the local-name check, and no other file with a
// checksum record here holds that name; failures to delete it are ignored. A
// copy that could not be kept beside stays, and so does its checksum record. A failed history
// append is logged "Failed to record cancel-checkout history for ID: TEXT".
Status<AppError> cancel_checkout_file(const WorkspaceView& ws, std::string_view file_id);

}  // namespace tavilund
