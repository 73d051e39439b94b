// upload_batch: the engine behind folder uploads and uploads of chosen files.
//
//   1. fetch a manifest snapshot (its failure ends the batch before any event)
//   2. pre-check every path in order, without reading it: the stored name is
//      the path's last component; refused are names over 255 UTF-8 bytes
//      ("rejected", kNameTooLongReason), names that fail the name rule or
//      name one of the workspace folder's own files ("rejected", the rule's
//      text), and names already in the target folder or claimed by an earlier
//      path of this batch ("skipped_name_conflict")
//   3. events: the outcomes of folders that could not be listed, then the
//      pre-check outcomes, then the opening "upload_progress"
//   4. run upload_batch_entry for the accepted files, in order: at most 8
//      blob writes at once (the lanes), and up to kBatchPreparedAhead more
//      files hashed meanwhile, so that a lane that is done finds its next
//      file ready. No file is held whole: the first pass reads and hashes a
//      piece at a time (in buffers of a pool of the batch's own, at most
//      kBatchTasks of kHashPieceBytes, freed when the tasks have ended), and
//      the lane's write reads the file again and seals it as the connection
//      takes it (uploads/upload_source.hpp)
//   5. commit every staged file in one manifest change (manifest write order,
//      its lock kept fresh however long the commit takes): against the fresh
//      manifest, in the order the tasks ended:
//        same identifier as a file added just before  "skipped_duplicate"
//        content already listed                      "skipped_duplicate"
//        name now taken in the target folder         "skipped_name_conflict"
//        identifier used by an unrelated entry       "failed" (kIdCollisionReason)
//      then, under the lock, every blob still to be listed is looked at (a
//      HEAD each, or listings of the parts of ".tavilund/files/" that hold
//      them, whichever costs fewer round trips: uploads/commit_looks.hpp; a
//      blob whose tag changed is read and judged again):
//        blob gone from the bucket                   "failed" (kBlobVanishedReason)
//        blob now holding other content              "failed" (kBlobChangedReason)
//        blob that could not be looked at            "failed" (the storage text)
//        blob too old to be named as it stands       "failed" (kBlobAgedReason):
//          written by this batch kWrittenBlobUseAge or more ago, or found
//          there and dated kFoundBlobUseAge or more (uploads/upload_blob.hpp)
//        otherwise added
//      The blobs of refused files stay for the clean-up (identifiers derive
//      from content, so another member's file, or another member's upload on
//      its way, can share one, and a delete of it that reached the store late
//      would still match it). The lock objects and histories of the added
//      identifiers (left behind by a checkout that raced a delete, say;
//      looked for beside the blobs) are retired by their tags
//      (locks/orphan_records.hpp). With nothing added the manifest is not
//      written.
//
// The cancel flag is the caller's (it installs the flag before it walks any
// folder): once raised, files whose task has not begun are dropped without an
// event of their own; files in flight finish and are committed. A file
// prepared ahead has not begun until it takes its lane
// (uploads/batch_entry.hpp): the cancel drops it unsent. When the last task
// has ended, one more "upload_progress" counts the dropped files
// ("cancelled"), before the commit.
//
// Thread-safety: any number of batches may run at once on one session; their
// commits take turns on the manifest write mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors.hpp"
#include "manifest/session_view.hpp"
#include "uploads/upload_cancel.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {

inline constexpr std::size_t kBatchParallelism = 8;
inline constexpr std::size_t kBatchPreparedAhead = 2;
inline constexpr std::size_t kBatchTasks = kBatchParallelism + kBatchPreparedAhead;
inline constexpr std::size_t kCommitProbeParallelism = 32;

struct BatchRequest {
  std::vector<std::filesystem::path> paths;  // the source files, in order
  std::string folder;                        // the target folder, used unchanged
  // "failed" outcomes of folders the caller could not list; sent first and
  // counted as failed in every progress event.
  std::vector<BatchEntryOutcome> unlisted;
};

// Returns the identifiers added to the manifest, in commit order (possibly
// none), or the error of the snapshot fetch, acquire_manifest_lock, the fresh
// fetch or the manifest save, unchanged. Per-file problems are outcomes,
// never errors.
AppResult<std::vector<std::string>> upload_batch(
    const SessionView& session, const UploadEventFn& events, BatchRequest request,
    const std::shared_ptr<const UploadCancelFlag>& cancel);

}  // namespace tavilund
