#include "uploads/upload_events.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using Kind = BatchEntryOutcome::Kind;

BatchEntryOutcome make(Kind kind, std::string name) {
  BatchEntryOutcome o;
  o.kind = kind;
  o.name = std::move(name);
  return o;
}

void emit(const UploadEventFn& events, std::string_view name,
          const nlohmann::ordered_json& payload) {
  if (!events) return;
  // A lost event is only a lost event: nothing the receiver does may stop
  // the batch.
  try {
    events(name, payload);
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

BatchEntryOutcome BatchEntryOutcome::blob_reused(std::string file_id, std::string name,
                                                 std::uint64_t size) {
  auto o = make(Kind::BlobReused, std::move(name));
  o.file_id = std::move(file_id);
  o.size = size;
  return o;
}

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

nlohmann::ordered_json to_json(const UploadProgress& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["completed"] = p.completed;
  j["total"] = p.total;
  j["current_file"] = p.current_file;
  j["skipped"] = p.skipped;
  j["failed"] = p.failed;
  if (p.cancelled > 0) j["cancelled"] = p.cancelled;
  return j;
}

nlohmann::ordered_json to_json(const BatchEntryOutcome& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = std::string(outcome_kind_text(o.kind));
  switch (o.kind) {
    case Kind::Uploaded:
    case Kind::BlobReused:
      j["file_id"] = o.file_id;
      j["name"] = o.name;
      j["size"] = o.size;
      break;
    case Kind::SkippedDuplicate:
      j["file_id"] = o.file_id;
      j["name"] = o.name;
      j["existing_name"] = o.existing_name;
      break;
    case Kind::SkippedNameConflict:
      j["name"] = o.name;
      break;
    case Kind::Rejected:
    case Kind::Failed:
      j["name"] = o.name;
      j["reason"] = o.reason;
      break;
  }
  return j;
}

std::string size_cap_reason() {
  return fmt::format("exceeds {} MB size cap", kMaxFileContentMegabytes);
}

std::string unreadable_source_reason(std::string_view description) {
  return fmt::format("could not read source file: {}", description);
}

std::string encryption_failed_reason(std::string_view error_text) {
  return fmt::format("encryption failed: {}", error_text);
}

std::string upload_failed_reason(std::string_view error_text) {
  return fmt::format("upload failed: {}", error_text);
}

void emit_upload_progress(const UploadEventFn& events, const UploadProgress& progress) {
  if (!events) return;
  nlohmann::ordered_json payload;
  try {
    payload = to_json(progress);
  } catch (...) {
    return;
  }
  emit(events, kUploadProgressEvent, payload);
}

void emit_batch_outcome(const UploadEventFn& events, const BatchEntryOutcome& outcome) {
  if (!events) return;
  nlohmann::ordered_json payload;
  try {
    payload = to_json(outcome);
  } catch (...) {
    return;
  }
  emit(events, kBatchOutcomeEvent, payload);
}

}  // namespace tavilund
