// The records of the shell's own facilities that the page sends or gets: the
// dialogs' arguments, the local test bucket's answers, the updater's offer
// and its download events. Each is described once here; the facilities read
// and write them through these, and tools/tavilund-record-types writes their
// TypeScript types (ui/src/lib/shell/records.ts).
//
//   plugin:dialog|open     {"options": OpenDialogOptions}
//   plugin:dialog|save     {"options": SaveDialogOptions}
//   plugin:dialog|confirm  ConfirmArgs
//   plugin:local-bucket|status      LocalBucketStatus or null
//   plugin:local-bucket|connection  LocalBucketConnection or null
//   plugin:updater|check            UpdateMetadata or null
//   "tavilund://update-download"    DownloadEvent, while an install runs
//
// Thread-safety: the records are immutable once made and may be shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_reader.hpp"

namespace tavilund {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // "csv", or "*" for every file
};

struct OpenDialogOptions {
  bool directory = false;  // a folder rather than a file
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::vector<DialogFilter>> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
};

enum class ConfirmKind { Info, Warning, Error };

struct ConfirmArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<ConfirmKind> kind;
  // The buttons' texts; the shell's own "Yes" and "No" without them.
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

struct LocalBucketStatus {
  std::string endpoint;
  std::string bucket;
  std::string region;
};

struct LocalBucketConnection : LocalBucketStatus {
  std::string access_key;
  std::string secret_key;
};

struct UpdateMetadata {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  struct Started {
    std::optional<std::uint64_t> content_length;  // none: the server did not say
  };
  struct Progress {
    std::uint64_t chunk_length = 0;
  };
  Kind kind = Kind::Finished;
  Started started;    // Started
  Progress progress;  // Progress
};

// The argument records read what the page sends ("options" itself may be
// missing: every option then has its default).
const json::Record<OpenDialogOptions>& open_dialog_options_record();
const json::Record<SaveDialogOptions>& save_dialog_options_record();
const json::Record<ConfirmArgs>& confirm_args_record();
const json::EnumCodec<ConfirmKind>& confirm_kind_codec();
// The answers' and the event's, written only.
const json::Record<LocalBucketStatus>& local_bucket_status_record();
const json::Record<LocalBucketConnection>& local_bucket_connection_record();
const json::Record<UpdateMetadata>& update_metadata_record();
const json::Record<DownloadEvent>& download_event_record();

// Every record above, in the order of the page's module.
std::vector<json::TsRecord> facility_records();

}  // namespace tavilund
