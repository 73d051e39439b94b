// Deleting a file for every member. The manifest entry goes first, inside the
// write order, so a failed or refused delete leaves the file fully listed;
// after the save, still under the manifest lock, the lock object, the history
// and the blob are deleted, each failure ignored (an orphaned blob is
// harmless; the clean-up removes it). No member can commit in between, so an
// upload of the same content never reuses a blob that is about to go.
//
//   1. the identifier must be 12 lower-case hex digits, else
//      "File not found: " + id (no key is built from it);
//   2. lock check, before the write order and again inside it: another
//      member's lock that has not expired refuses the delete with
//      "Cannot delete — file is being edited by " + holder;
//   3. in the write order: remove the entry (an identifier the manifest does
//      not list is no error; the manifest is written anyway) and save;
//   4. still inside the write order, once the save succeeded, and only when
//      this delete removed the entry itself: delete ".tavilund/locks/ID.lock"
//      (a lock or a release marker: nobody can take the lock of a file the
//      index no longer lists), ".tavilund/lock-history/ID.jsonl" and
//      ".tavilund/files/ID", ignoring
//      every outcome. An identifier the manifest did not list names objects
//      that may be another member's upload of the same content on its way;
//      a delete that ended before this step leaves objects that belong to no
//      entry, which a later upload of that identifier and the clean-up
//      remove.
// Nothing local is touched and no history line is written.
//
// The lock check reads the lock object (lock_to_release of
// locks/detail/lock_steps.hpp): no object, a release marker, bytes that are
// not UTF-8, a text that is not a lock record, or a lock naming another file
// count as no lock; the member's own lock (display name byte for byte) and an
// expired one (by the rule of manifest/staleness.hpp) do not refuse; any
// other failed read fails the delete with its storage text.
//
// Thread-safety: any number of calls may run at once.
#pragma once

#include <string_view>

#include "lib/errors.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::string_view kBeingEditedPrefix =
    "Cannot delete \u2014 file is being edited by ";

// Returns ok, or
//   AppError::Message "File not found: " + id      invalid identifier
//   AppError::Message kBeingEditedPrefix + holder  another member's live lock
//   AppError::S3                                   the lock could not be read
//   the errors of the write order (acquisition, fetch, save)
Status<AppError> delete_file(const SessionView& session, std::string_view file_id);

}  // namespace tavilund
