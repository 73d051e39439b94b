/*
 * Builds the outcomes and progress reports of a batch upload and hands them to the receiver as
 * JSON text. The factories fill in the fields that belong to an outcome's kind, the record
 * functions describe how each payload is written, and the two public emit functions join a
 * payload, its record and its event name in the shared emit template. Kind, factory and tagged
 * record must agree: a field set by a factory but not listed for that kind in the record does not
 * reach the receiver.
 */
#include "uploads/upload_events.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using Kind = BatchEntryOutcome::Kind;

// Fields not set here keep their defaults; each factory adds what its kind needs on top.
BatchEntryOutcome make(Kind kind, std::string name) {
  BatchEntryOutcome o;
  o.kind = kind;
  o.name = std::move(name);
  return o;
}

// Writes the payload's text once and hands it on. A lost event is only a
// lost event: nothing the receiver does may stop the batch.
template <typename T>
void emit(const UploadEventFn& events, std::string_view name, const T& payload,
          const json::Record<T>& record) {
  // An empty std::function would throw when called, so a batch without a receiver leaves here,
  // before any JSON is written.
  if (!events) return;
  try {
    // Writing the JSON sits inside the try as well, so a payload that cannot be written is dropped
    // just like one the receiver throws on.
    events(name, json::write_text(payload, record));
  } catch (...) {
  }
}

}  // namespace

BatchEntryOutcome BatchEntryOutcome::uploaded(std::string file_id, std::string name,
                                              std::uint64_t size) {
  auto o = make(Kind::Uploaded, std::move(name));
  o.file_id = std::move(file_id);
  o.size = size;
  return o;
}

// Carries the same fields as uploaded; only the kind tells the receiver that an existing blob was
// used.
BatchEntryOutcome BatchEntryOutcome::blob_reused(std::string file_id, std::string name,
                                                 std::uint64_t size) {
  auto o = make(Kind::BlobReused, std::move(name));
  o.file_id = std::move(file_id);
  o.size = size;
  return o;
}

// Takes two names: name is the entry being skipped, existing_name goes out in a field of its own.
// No size is set, and the record writes none for this kind.
BatchEntryOutcome BatchEntryOutcome::skipped_duplicate(std::string file_id, std::string name,
                                                       std::string existing_name) {
  auto o = make(Kind::SkippedDuplicate, std::move(name));
  o.file_id = std::move(file_id);
  o.existing_name = std::move(existing_name);
  return o;
}

BatchEntryOutcome BatchEntryOutcome::skipped_name_conflict(std::string name) {
  return make(Kind::SkippedNameConflict, std::move(name));
}

BatchEntryOutcome BatchEntryOutcome::rejected(std::string name, std::string reason) {
  auto o = make(Kind::Rejected, std::move(name));
  o.reason = std::move(reason);
  return o;
}

BatchEntryOutcome BatchEntryOutcome::failed(std::string name, std::string reason) {
  auto o = make(Kind::Failed, std::move(name));
  o.reason = std::move(reason);
  return o;
}

// These strings are the "kind" tags in the JSON, so changing one changes what receivers must match
// on. The switch has no default, which lets a compiler warn about a new enumerator without a case;
// the return after it serves only values outside the enum.
std::string_view outcome_kind_text(Kind kind) {
  switch (kind) {
    case Kind::Uploaded:
      return "uploaded";
    case Kind::BlobReused:
      return "blob_reused";
    case Kind::SkippedDuplicate:
      return "skipped_duplicate";
    case Kind::SkippedNameConflict:
      return "skipped_name_conflict";
    case Kind::Rejected:
      return "rejected";
    case Kind::Failed:
      return "failed";
  }
  return "failed";
}

const json::Record<UploadProgress>& upload_progress_record() {
  // Built once, on the first call, and shared from then on; the language makes this initialisation
  // thread-safe, so events may be emitted from several threads.
  static const auto record =
      json::Record<UploadProgress>("UploadProgress")
          .field("completed", &UploadProgress::completed)
          .field("total", &UploadProgress::total)
          .field("current_file", &UploadProgress::current_file)
          .field("skipped", &UploadProgress::skipped)
          .field("failed", &UploadProgress::failed)
          .field("cancelled", &UploadProgress::cancelled, json::Missing::Omitted);
  return record;
}

const json::Record<BatchEntryOutcome>& batch_entry_outcome_record() {
  // The lambda runs once to initialise the static, which keeps the helper records local to it.
  static const auto record = [] {
    using O = BatchEntryOutcome;
    // The fields each kind carries after "kind".
    const auto stored = json::Record<O>("Stored")
                            .field("file_id", &O::file_id)
                            .field("name", &O::name)
                            .field("size", &O::size);
    const auto duplicate = json::Record<O>("Duplicate")
                               .field("file_id", &O::file_id)
                               .field("name", &O::name)
                               .field("existing_name", &O::existing_name);
    const auto named = json::Record<O>("Named").field("name", &O::name);
    // Shared by Rejected and Failed, which differ only in their tag.
    const auto refused =
        json::Record<O>("Refused").field("name", &O::name).field("reason", &O::reason);
    // Pairs a kind's tag with its fields and a test that yields the outcome when the kind matches
    // and null otherwise. An outcome of kind Failed, for instance, gets null from the first five
    // alternatives and is written by the last. k is captured by value because the test is called
    // long after this helper has returned.
    const auto kind = [](Kind k, const json::Record<O>& fields) {
      return json::alternative<O, O>(std::string(outcome_kind_text(k)), fields,
                                     [k](const O& o) { return o.kind == k ? &o : nullptr; });
    };
    // A new kind needs an entry here as well as in outcome_kind_text; without one, no alternative
    // accepts its outcomes.
    return json::Record<O>("BatchEntryOutcome")
        .tagged("kind", json::TsForm::Union, "",
                {kind(Kind::Uploaded, stored), kind(Kind::BlobReused, stored),
                 kind(Kind::SkippedDuplicate, duplicate), kind(Kind::SkippedNameConflict, named),
                 kind(Kind::Rejected, refused), kind(Kind::Failed, refused)});
  }();
  return record;
}

// The figure comes from the constant, so the message follows when the cap changes.
std::string size_cap_reason() {
  return fmt::format("exceeds {} MB size cap", kMaxFileContentMegabytes);
}

// Also used for folders: a listing error described as "Not a directory (os error 20)" becomes
// "could not read source file: Not a directory (os error 20)".
std::string unreadable_source_reason(std::string_view description) {
  return fmt::format("could not read source file: {}", description);
}

std::string upload_failed_reason(std::string_view error_text) {
  return fmt::format("upload failed: {}", error_text);
}

void emit_upload_progress(const UploadEventFn& events, const UploadProgress& progress) {
  emit(events, kUploadProgressEvent, progress, upload_progress_record());
}

void emit_batch_outcome(const UploadEventFn& events, const BatchEntryOutcome& outcome) {
  emit(events, kBatchOutcomeEvent, outcome, batch_entry_outcome_record());
}

}  // namespace tavilund
