// upload_batch_entry: the work for one file of a batch upload. In order: test
// the cancel flag (once; a raised flag ends the task silently), read the
// source (a regular file of at most 100 MiB), hash it, skip content the
// workspace already holds, mint the identifier against the batch's manifest
// snapshot, store the sealed blob (reusing a blob there only when it holds
// this content), and stage the entry for the engine's commit. A stale blob
// under the identifier is replaced only while the current manifest names no
// entry with that identifier (the blob of a file checked in since the
// snapshot is never touched); otherwise the identifier is minted again
// against the current manifest. Every other end is the file's own outcome;
// a task never fails the batch. It never touches the manifest.
//
// Events: every end but Cancelled sends one "upload_progress" and then one
// "upload_batch_outcome" through the batch's reporter.
//
// Thread-safety: any number of tasks of one batch run at once; they share the
// context read-only (the reporter and the counters are their own locks).
#pragma once

#include <string>
#include <unordered_map>

#include "crypto/master_key.hpp"
#include "lib/clock.hpp"
#include "manifest/session_view.hpp"
#include "s3/s3_storage.hpp"
#include "uploads/batch_entry_types.hpp"
#include "uploads/batch_reporter.hpp"
#include "uploads/upload_cancel.hpp"

namespace tavilund {

// What all tasks of one batch share; everything outlives the tasks.
struct BatchContext {
  const S3Storage& storage;
  const MasterKey& master_key;
  const std::string& folder;       // the batch's target folder
  const std::string& uploaded_by;  // the member's display name
  const Clock& clock;              // uploaded_at
  const ChecksumIndex& checksum_index;
  const std::unordered_map<std::string, FileEntry>& manifest_files;  // the snapshot's
  const UploadCancelFlag& cancel;
  BatchReporter& reporter;
  const SessionView& session;  // for a current look at the manifest
};

BatchEntryResult upload_batch_entry(const BatchContext& batch, const BatchItem& item);

}  // namespace tavilund
