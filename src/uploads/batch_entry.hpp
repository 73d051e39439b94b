// upload_batch_entry: the work for one file of a batch upload. In order: test
// the cancel flag (a raised flag ends the task silently), hash the source (a
// regular file of at most 100 MiB, read a piece at a time), skip content the
// workspace already holds and mint the identifier against the batch's
// manifest snapshot; then, once the file has its turn (the cancel flag is
// tested again first), store its blob (reusing a blob there only when it
// holds this content), the content read again and sealed as it is sent
// (uploads/upload_source.hpp), and stage the entry for the engine's commit.
// A file that no longer holds the hashed content by then fails
// (kSourceChangedReason) and nothing of it is stored. A stale blob under the
// identifier is replaced only while the current manifest names no entry with
// that identifier (the blob of a file checked in since the snapshot is never
// touched); otherwise the identifier is minted again against the current
// manifest. Every other end is the file's own outcome; a task never fails the
// batch. It never touches the manifest.
//
// The preparation (the first pass and the identifier) needs no lane: the
// engine runs more tasks than lanes (uploads/upload_lanes.hpp), so the next
// files are prepared while the lanes send. A file begins when its
// preparation is done: it then takes a lane (or, when it ended without
// needing one, reports its outcome). A file that finds the flag raised at
// that point, or while it waits for its lane, is dropped as one whose task
// had not begun: nothing of it is written or reported.
//
// Events: every end but Cancelled sends one "upload_progress" and then one
// "upload_batch_outcome" through the batch's reporter.
//
// Thread-safety: any number of tasks of one batch run at once; they share the
// context read-only (the reporter, the counters, the lanes and the pool are
// their own locks).
#pragma once

#include <string>
#include <unordered_map>

#include "crypto/master_key.hpp"
#include "lib/buffer_pool.hpp"
#include "lib/clock.hpp"
#include "manifest/session_view.hpp"
#include "s3/object_store.hpp"
#include "uploads/batch_entry_types.hpp"
#include "uploads/batch_reporter.hpp"
#include "uploads/upload_cancel.hpp"
#include "uploads/upload_lanes.hpp"

namespace tavilund {

// What all tasks of one batch share; everything outlives the tasks.
struct BatchContext {
  const ObjectStore& storage;
  const MasterKey& master_key;
  const std::string& folder;       // the batch's target folder
  const std::string& uploaded_by;  // the member's display name
  const Clock& clock;              // uploaded_at
  const ChecksumIndex& checksum_index;
  const std::unordered_map<std::string, FileEntry>& manifest_files;  // the snapshot's
  const UploadCancelFlag& cancel;
  BatchReporter& reporter;
  const SessionView& session;  // for a current look at the manifest
  UploadLanes& lanes;          // the batch's blob writes
  BufferPool& buffers;         // the batch's file buffers
};

BatchEntryResult upload_batch_entry(const BatchContext& batch, const BatchItem& item);

}  // namespace tavilund
