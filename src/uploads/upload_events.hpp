// The two events of a batch upload and their payloads:
//
//   "upload_progress"       UploadProgress: how far the batch has come
//     {"completed":3,"total":10,"current_file":"a.txt","skipped":1,"failed":0}
//     A batch that a cancel stopped sends one more after its last file ended,
//     with the key "cancelled" last: the files the cancel dropped before they
//     started (completed + cancelled = total); no other event carries it.
//     {"completed":3,"total":10,"current_file":"","skipped":1,"failed":0,"cancelled":7}
//   "upload_batch_outcome"  BatchEntryOutcome: what became of one file; the
//     first key is "kind", then the kind's own fields in this order:
//       uploaded / blob_reused   file_id, name, size
//       skipped_duplicate        file_id, name, existing_name
//       skipped_name_conflict    name
//       rejected / failed        name, reason
//
// Emitting never fails a batch: whatever the receiving side does with an
// event (or throws), the emit returns normally and the event is not resent.
// An empty UploadEventFn emits nothing.
//
// Thread-safety: plain values and pure functions; emit_* may be called from
// any thread as far as the UploadEventFn allows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_reader.hpp"

namespace tavilund {

inline constexpr std::string_view kUploadProgressEvent = "upload_progress";
inline constexpr std::string_view kBatchOutcomeEvent = "upload_batch_outcome";

struct UploadProgress {
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  std::string current_file;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  // Files the batch's cancel dropped before they started; only in the
  // closing event of a cancelled batch (left out of the payload otherwise).
  std::optional<std::uint32_t> cancelled = std::nullopt;

  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

struct BatchEntryOutcome {
  enum class Kind { Uploaded, BlobReused, SkippedDuplicate, SkippedNameConflict, Rejected, Failed };

  Kind kind = Kind::Failed;
  std::string file_id;        // uploaded, blob_reused, skipped_duplicate
  std::string name;           // every kind
  std::uint64_t size = 0;     // uploaded, blob_reused
  std::string existing_name;  // skipped_duplicate
  std::string reason;         // rejected, failed

  static BatchEntryOutcome uploaded(std::string file_id, std::string name, std::uint64_t size);
  static BatchEntryOutcome blob_reused(std::string file_id, std::string name, std::uint64_t size);
  static BatchEntryOutcome skipped_duplicate(std::string file_id, std::string name,
                                             std::string existing_name);
  static BatchEntryOutcome skipped_name_conflict(std::string name);
  static BatchEntryOutcome rejected(std::string name, std::string reason);
  static BatchEntryOutcome failed(std::string name, std::string reason);

  friend bool operator==(const BatchEntryOutcome&, const BatchEntryOutcome&) = default;
};

// "uploaded", "blob_reused", "skipped_duplicate", "skipped_name_conflict",
// "rejected", "failed".
std::string_view outcome_kind_text(BatchEntryOutcome::Kind kind);

// The payloads' records, keys in the documented order (also the page's
// types).
const json::Record<UploadProgress>& upload_progress_record();
const json::Record<BatchEntryOutcome>& batch_entry_outcome_record();

// ---- Reasons of "rejected" and "failed" ----
inline constexpr std::string_view kNameTooLongReason = "name too long (max 255 chars)";
inline constexpr std::string_view kIdCollisionReason =
    "file id collided with an unrelated entry; retry to mint a different id";
inline constexpr std::string_view kBlobVanishedReason =
    "upload failed: blob vanished before commit";
inline constexpr std::string_view kBlobChangedReason =
    "upload failed: blob was replaced by other content before commit";
inline constexpr std::string_view kBlobAgedReason =
    "upload failed: the uploaded content waited too long to be committed; upload it again";
inline constexpr std::string_view kSourceChangedReason =
    "upload failed: the file changed while it was uploaded; upload it again";
// "exceeds 100 MB size cap"
std::string size_cap_reason();
// "could not read source file: " + the system's description
std::string unreadable_source_reason(std::string_view description);
// "upload failed: " + the storage error's display text
std::string upload_failed_reason(std::string_view error_text);

// Where a batch sends its events (the command layer forwards them to the
// user interface), each payload as its record's JSON text; empty: no events.
using UploadEventFn = std::function<void(std::string_view name, std::string_view payload_json)>;

void emit_upload_progress(const UploadEventFn& events, const UploadProgress& progress);
void emit_batch_outcome(const UploadEventFn& events, const BatchEntryOutcome& outcome);

// The running counts of one batch, shared by all of its per-file tasks.
struct BatchCounters {
  std::atomic<std::uint32_t> completed{0};
  std::atomic<std::uint32_t> skipped{0};
  std::atomic<std::uint32_t> failed{0};
};

}  // namespace tavilund
