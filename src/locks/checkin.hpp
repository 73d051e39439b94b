// Check-in: the member's edited working copy becomes the file's next version,
// and the file's lock is released.
//
// checkin_file, in this order:
//
//   1. reads the index, and settles the pending record of an earlier check-in
//      of this copy (workspace/checksum_records.hpp) against it: when the
//      index holds exactly the version it names, that check-in committed
//      without hearing so and the copy now stands on it (the records are
//      brought up to it); when the index has passed that version the record
//      goes; while the index is still before it, it stays;
//   2. reads the file's lock object and refuses when another member holds a
//      live lock (one not expired by the 300-second rule). The lock it finds
//      (or none) is the one it releases;
//   3. hashes the local copy. When the hash is the checksum record's, nothing
//      is uploaded: the lock is read again and released conditional on that
//      read (step 9);
//   4. refuses, before anything is uploaded, when the copy does not stand on
//      the index's version: the version the copy was laid down from (the base
//      record: version and checksum) or an earlier commit of its own (the
//      pending record) must be exactly the entry's, whatever the checksums
//      say. A copy whose records know no version (a checkout of an older
//      build) is judged by the checksum record alone; a copy without any
//      record (never checked out here) is saved over whatever the index holds;
//   5. seals the content and writes it to a staging object of its own
//      (".tavilund/staging/ID.UUID"), every attempt to a fresh key, sent once
//      (manifest/staged_content.hpp): nothing any member reads changes, and
//      an attempt that arrives late lands on a key no commit names;
//   6. under the manifest write order (manifest/manifest_write.hpp): reads
//      the index again, reads the lock again (broken, taken anew or gone
//      since step 2: it stops there, nothing committed or released, the
//      records stay, and checking the file out again works), makes the check
//      of step 4 on the fresh index, looks that the staged object is still
//      there (HEAD), and writes the pending record of the version it commits;
//   7. writes the index with the entry's version raised by one (size,
//      checksum, uploader, time), conditional on the tag of the index it read:
//      that write is the commit. A write that failed without a refusal is
//      judged by one fresh read of the index: it landed, it never will, or
//      that cannot be told (the pending record and the staged object then
//      stay, and the next check-in of the copy settles it in step 1);
//   8. once committed, still under the manifest lock: brings the records to
//      the new version (the pending record goes), deletes every other staged
//      object of the file (a late copy of one then finds no source), and
//      copies the staged content over the blob (".tavilund/files/ID") within
//      the lock's safe period, staging it again first when its object went
//      (a copy that fails is left to the readers, who serve the staged
//      object until it is made: manifest/stored_content.hpp);
//   9. reads the lock again and releases it conditional on that read; after
//      a commit this begins beside step 8 and needs no manifest lock, so
//      that however long the storage takes to answer it (and the line of
//      step 10), no other member's change waits for it;
//  10. removes the records, and appends an "unlocked" line to the history
//      when it released a lock; a check-in that found no lock to release in
//      step 2 while the copy was checked out here looks in the history for
//      the break that ended the member's lock and answers it.
// Requests that wait for nothing of each other go side by side, and every
// decision waits for all the answers it stands on, judged in the order above
// (errors come as they did one after the other):
//   - step 1's index read beside step 2's lock read; both are only read, and
//     step 6 reads both again under the manifest lock;
//   - step 6's three reads (index, lock, staged object) side by side, all
//     answered before the commit;
//   - after the commit: step 9's read of the lock beside the history's read,
//     then the release made on that read and the "unlocked" line, all beside
//     the rest and waited for only before the check-in answers; meanwhile,
//     under the manifest lock, the listing of staged objects beside the
//     blob's HEAD, then the copy (the superseded staged objects deleted
//     first); then the staged object's removal beside the manifest lock's
//     release. The release never waits for the copy: a copy that has not
//     landed is found by readers in the staged object, and no other commit
//     can land before the copy ends (the manifest lock is held until then).
// The staged write is sent alone, before the manifest lock is taken: no
// member waits for the workspace while an upload is on its way.
// The staged object is deleted on every way out where no index describes it.
// The local copy stays. Every refusal ends a pending record left by an
// earlier check-in; a checkout or a discard of the file ends it as well.
//
// What an interruption leaves: before step 7, the last committed version is
// untouched (a staging object may stay, which the clean-up removes once it is
// old). After it, the index describes the new version, and readers find it
// in the blob or, until the copy is made, in its staged object.
//
// Thread-safety: no state of its own; the manifest change is serialised by
// the session's manifest write mutex and the manifest lock object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "locks/lock_history_entry.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

// "File not found at 'PATH'. Was it moved or deleted? Use 'Discard & Release'
// to release the lock without saving."
std::string local_copy_missing_text(const std::filesystem::path& path);

// What a check-in that saved tells beside it.
struct CheckinOutcome {
  // The break of the member's lock that the check-in met: the lock was gone
  // when it began (nobody had taken the file over), and the file's history
  // keeps this line of who broke it, when and why.
  std::optional<LockHistoryEntry> lock_broken;
  // The version this check-in saved; none when the copy was unchanged and
  // nothing was uploaded.
  std::optional<std::uint32_t> saved_version;
};

// The command's answer, the record CheckinResult: {"lock_broken": the
// history line, or null, "saved_version": the version saved, or null}.
const json::Record<CheckinOutcome>& checkin_result_record();

// Checks in `file_id` from its working copy, or from `file_path` when given
// (used unchanged). Returns ok (with what it met in `outcome`, when given),
// or
//   the fetch's error; "File not found: " + id (invalid or unlisted
//     identifier, also when the entry is gone under the manifest lock);
//   LockError::Locked ("Lock error: File is locked by NAME since TIME") when
//     another member holds a live lock; AppError::S3 when the lock object
//     cannot be read (not found is no obstacle), or, for unchanged content
//     (nothing committed), cannot be released;
//   the local-name check's text, or the name-in-use text ("Another
//     checked-out file already uses the name 'NAME'. Check it in or discard
//     it first.") when another file with a checksum record here holds the
//     entry's name (no file_path given);
//   local_copy_missing_text; "File exceeds maximum size of 100 MB";
//     AppError::Io for a failed read (regular files only: a FIFO or device is
//     refused without blocking) or a pending record that cannot be written
//     (nothing committed);
//   "NAME2 checked in a newer version of 'NAME' while you had it checked out.
//     Nothing was saved; your copy stays at 'PATH'. Check the file out again
//     to get that version; your copy will be kept beside it." when the copy
//     does not stand on the index's version (step 4, and again in step 6);
//   "NAME2 checked in a newer version of 'NAME' while you had it checked out.
//     Your check-in that could not be confirmed may have been saved as version
//     P before NAME2's version N; this check-in saved nothing. Your copy stays
//     at 'PATH'. Check the file out again to get the newest version; your
//     copy will be kept beside it." when, besides, an earlier check-in of the
//     copy was never confirmed and the index has passed the version it would
//     have made;
//   AppError::Crypto / AppError::S3 for sealing or staging the content;
//     "Your new version of 'NAME' was removed by another member's clean-up
//     before it could be saved. Nothing was saved; check the file in again."
//     when the staged object went before the commit;
//   the errors of the manifest write order, kWorkspaceGrabbedText when the
//     index changed under the commit (nothing committed); "Version limit
//     reached for file: " + id when the version cannot be raised;
//   "The check-in of 'NAME' could not be confirmed: the storage did not
//     answer in time. Your copy is kept; check the file in again to finish
//     it." when the index write got no answer and a fresh read cannot tell;
//   LockError::BrokenWhileCheckingIn ("Lock error: Your lock was broken while
//     checking in. Nothing was released; check the file out again to
//     continue.") when the lock changed before the commit, or before the
//     release of unchanged content: nothing was written over the blob and the
//     manifest is unchanged;
//   LockError::BrokenAfterCommit ("Lock error: Your lock was broken while
//     checking in. Your changes were saved as the new version, but the lock
//     was not released.") when it changed between the commit and the release;
//   "Your changes to 'NAME' were saved as version N, but the lock could not
//     be released: ERROR. Check the file in again to release it." when the
//     lock could not be read or released after the commit (the records then
//     describe version N, so the repeat uploads nothing);
//   "Your earlier check-in of 'NAME' was saved as version N. " followed by any
//     of the above, when step 1 found that an earlier check-in of the copy had
//     committed version N without hearing so, and this one then failed.
Status<AppError> checkin_file(const WorkspaceView& ws, std::string_view file_id,
                              const std::optional<std::string>& file_path,
                              CheckinOutcome* outcome = nullptr);

}  // namespace tavilund
