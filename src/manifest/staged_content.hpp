// Staged content: a check-in's new version on its way to the file's blob.
//
// A blob is replaced in place (".tavilund/files/" + id), and a server-side
// copy honours no condition on the services the workspace runs on, so the
// safety of a check-in comes from the order of its steps:
//
//   1. the sealed content is written to a staging object of its own
//      (".tavilund/staging/ID.UUID"): nothing any member reads changes. Every
//      attempt of that write goes to a fresh key and is sent once, so an
//      attempt that reaches the store late can only land on a key no commit
//      names;
//   2. under the manifest lock the index is written, conditional on the tag
//      of the index it changed: that write is the commit. From then on the
//      index describes the staged content, and a reader that finds the blob
//      still holding the version before reads the staged object instead
//      (read_committed_content, manifest/stored_content.hpp);
//   3. every other staged object of the file is deleted: each is an attempt
//      the commit superseded, and a copy of one that reaches the store late
//      then finds no source (a staging key is written by one attempt only,
//      so once deleted it is never written again);
//   4. the staged content is copied over the blob, still under the lock,
//      waiting no longer than the lock is surely held, and its staging
//      object deleted.
//
// A member who meets a commit that stopped after step 2 (its member killed,
// cut off, or its copy refused) completes steps 4 under the manifest lock:
// complete_copy. Whoever removes a staged object removes only one the index
// does not describe, or one whose copy is done.
//
// Thread-safety: functions without state; any number may run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "manifest/manifest_lock_hold.hpp"
#include "manifest/session_view.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

// ".tavilund/staging/" + file_id + ".": the beginning of every staged
// object's key of the file.
std::string staging_prefix(std::string_view file_id);

// The identifier a staging key names, or "" when the key is not one.
std::string_view staged_file_id(std::string_view key);

// A staged object as the store holds it.
struct StagedObject {
  std::string key;
  std::string etag;  // as the store gave it; "" when unknown
};

// Writes `sealed` to a staging object of the file: each attempt to a fresh
// key (staging_key), sent once (ObjectStore::put_to_fresh_key), so that a
// late attempt lands on a key that no commit describes and no copy reads. Returns the object
// written with the tag the store gave it (read by a HEAD when the answer gave none; "" when that
// fails too), or the last attempt's S3Error.
AppResult<StagedObject> stage_sealed(const SessionView& session, std::string_view file_id,
                                     ByteView sealed);

// Staged content whose plain text was found to be a given version.
struct FoundStaged {
  StagedObject object;
  Bytes sealed;  // the object's bytes, opened in place: `plain` points into it
  ByteView plain;
};

// A staged object read and opened, and whether it holds the content sought
// (false as well when it does not open).
struct StagedRead {
  FoundStaged found;
  bool holds = false;
};

// Reads the staged object under `key` and tells whether its plain text has
// the SHA-256 `checksum`. Returns that, or the read's error.
AppResult<StagedRead> read_staged(const SessionView& session, std::string_view key,
                                  std::string_view checksum);

// The file's staged objects as listed now, newest first.
AppResult<std::vector<ListedObject>> list_staged(const SessionView& session,
                                                 std::string_view file_id);

// The staged content of the file whose SHA-256 is `checksum`: each listed
// staged object, newest first, is read and opened until one holds it.
// Objects that cannot be read or opened are passed over. Returns it,
// std::nullopt when none holds that content, or the listing's error.
AppResult<std::optional<FoundStaged>> find_staged_content(const SessionView& session,
                                                          std::string_view file_id,
                                                          std::string_view checksum);

// What may become of a staged object once its copy is made.
enum class AfterCopy {
  Remove,  // delete it: no other staged object of the file is left whose
           // copy could still land over the blob
  Keep,    // keep it, so that readers still find the version when a copy of
           // a leftover lands late
};

// What may become of `staged` once its copy is made: AfterCopy::Remove when
// it is the only staged object of the file listed now, else AfterCopy::Keep.
// Returns that, or the listing's error.
AppResult<AfterCopy> after_copy_of(const SessionView& session, std::string_view file_id,
                                   const StagedObject& staged);

// Under the manifest lock of `hold`, with the index describing the content of
// `staged`: copies it over the blob (unless the blob already carries its tag:
// an earlier copy was made), waiting no longer than hold.time_left(), then
// with AfterCopy::Remove deletes the staged object. Returns ok, or the error
// of the confirmation or of the copy (the staged object then stays, and
// readers still find it).
Status<AppError> complete_copy(const SessionView& session, ManifestLockHold& hold,
                               std::string_view file_id, const StagedObject& staged,
                               AfterCopy after);

// complete_copy's copy alone, judged on `blob_seen` (a HEAD of the blob made
// by the caller under the same lock, beside other requests): copies `staged`
// over the blob unless the blob already carries its tag. The staged object
// is left for the caller (it may go once this returned ok). Returns as
// complete_copy.
Status<AppError> copy_staged_over_blob(const SessionView& session, ManifestLockHold& hold,
                                       std::string_view file_id, const StagedObject& staged,
                                       const Result<HeadObjectResult, S3Error>& blob_seen);

// Deletes every staged object of the file listed in `listed` (a list_staged
// of the file made by the caller after the commit) but the one under
// `keep_key`: attempts that the commit just made superseded. Returns
// AfterCopy::Remove when every one of them is gone, AfterCopy::Keep when the
// listing or a delete failed (what is left is the clean-up's).
AfterCopy remove_other_staged_as_listed(const SessionView& session, std::string_view file_id,
                                        std::string_view keep_key,
                                        const AppResult<std::vector<ListedObject>>& listed);

}  // namespace tavilund
