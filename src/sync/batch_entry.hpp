// upload_batch_entry: the work for one file of a batch upload. In order: test
// the cancel flag (once; a raised flag ends the task silently), read the
// source (a regular file of at most 100 MiB), hash it, skip content the
// workspace already holds, mint the identifier against the batch's manifest
// snapshot, store the sealed blob unless it is already there, and stage the
// entry for the engine's commit. Every other end is the file's own outcome;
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
#include "s3/s3_storage.hpp"
#include "sync/batch_entry_types.hpp"
#include "sync/batch_reporter.hpp"
#include "sync/upload_cancel.hpp"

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
};

BatchEntryResult upload_batch_entry(const BatchContext& batch, const BatchItem& item);

}  // namespace tavilund
