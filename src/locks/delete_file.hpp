// Deleting a file for every member. Inside the write order, while the index
// still lists the file, its lock object goes by the tag of the read that
// judged it (ObjectStore::release: a delete the store checks by that tag, or,
// where it checks none, an overwrite If-Match the tag that stays), so that a
// lock taken meanwhile refuses the delete; then the entry is removed and the
// index saved, and the history goes by the tag a look beside the lock's
// release found. A removal that reaches the store late, after the file was
// uploaded again, finds other tags and removes nothing. The blob stays: the
// clean-up removes it as an orphan a day on (maintenance/garbage_collect.hpp),
// when no upload of the same content reuses it any more. Its tag is fixed by
// its bytes, so no removal of a blob this young could be told from one of the
// same content uploaded again, or of the file itself were the delete to fail.
//
//   1. the identifier must be 12 lower-case hex digits, else
//      "File not found: " + id (no key is built from it);
//   2. lock check, before the write order and again inside it: another
//      member's lock that has not expired refuses the delete with
//      "Cannot delete — file is being edited by " + holder;
//   3. in the write order, when the manifest lists the identifier: the lock
//      object as the check read it (a lock or a release marker; one written
//      since is checked again, three times at most: kWorkspaceGrabbedText
//      after that), beside a look at ".tavilund/lock-history/ID.jsonl"; any
//      failure ends the delete with its error, the file still listed;
//   4. remove the entry and save. An identifier the manifest does not list
//      names objects that may be another member's upload of the same
//      content on its way: after the lock check nothing of it is touched,
//      the manifest is written as it is, and the delete succeeds;
//   5. once saved, the history goes by the tag of its look (one written
//      since stays); a failure leaves it to the clean-up, and the delete
//      still succeeds.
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
//   AppError::S3                                   the lock could not be read or
//                                                  released, or the history not
//                                                  looked at (the file stays
//                                                  listed)
//   AppError::Message kWorkspaceGrabbedText        an object kept changing
//   the errors of the write order (acquisition, fetch, save)
Status<AppError> delete_file(const SessionView& session, std::string_view file_id);

}  // namespace tavilund
