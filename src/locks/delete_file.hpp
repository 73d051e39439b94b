// Deleting a file for every member. Inside the write order, while the index
// still lists the file, its lock object, history and blob go, each by the tag
// of a look just before (ObjectStore::release: a delete the store checks by
// that tag, or, where it checks none, an overwrite If-Match the tag that
// stays): a delete request that reaches the store late, after the file was
// uploaded again, finds other tags and removes nothing. Only once every one
// of them is gone is the entry removed and the index saved; a delete that
// fails on the way leaves the file listed, and trying again finishes it. No
// member can commit meanwhile, so no upload of the same content names an
// object that is about to go.
//
//   1. the identifier must be 12 lower-case hex digits, else
//      "File not found: " + id (no key is built from it);
//   2. lock check, before the write order and again inside it: another
//      member's lock that has not expired refuses the delete with
//      "Cannot delete — file is being edited by " + holder;
//   3. in the write order, when the manifest lists the identifier: the lock
//      object as the check read it (a lock or a release marker; one written
//      since is checked again), then ".tavilund/lock-history/ID.jsonl" and
//      ".tavilund/files/ID" side by side; an object that changed between its
//      look and its removal is looked at again, three times at most
//      (kWorkspaceGrabbedText after that); any failure ends the delete with
//      its error, the file still listed;
//   4. remove the entry and save. An identifier the manifest does not list
//      names objects that may be another member's upload of the same
//      content on its way: after the lock check nothing of it is touched,
//      the manifest is written as it is, and the delete succeeds.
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
//   AppError::S3                                   an object could not be read
//                                                  or removed (the file stays
//                                                  listed)
//   AppError::Message kWorkspaceGrabbedText        an object kept changing
//   the errors of the write order (acquisition, fetch, save)
Status<AppError> delete_file(const SessionView& session, std::string_view file_id);

}  // namespace tavilund
