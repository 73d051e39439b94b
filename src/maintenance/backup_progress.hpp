// How far a backup has come: the payload of the event "backup_progress",
// which the backup command sends on while the backup runs.
//
//   {"completed":3,"total":10,"current_file":"a.txt","saved":2,"skipped":1}
//
// completed = entries handled so far (saved or skipped); total = the entries
// of the manifest the backup works from; current_file = the name of the
// entry just handled ("" in the opening event, sent once the manifest is
// fetched and before the first entry). The backup's answer is its end.
//
// Reporting never fails a backup: whatever the receiver does (or throws),
// the backup goes on and the event is not sent again.
//
// Thread-safety: plain values and pure functions; report_backup_progress
// calls the receiver on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/json_reader.hpp"

namespace tavilund {

inline constexpr std::string_view kBackupProgressEvent = "backup_progress";

struct BackupProgress {
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  std::string current_file;
  std::uint32_t saved = 0;
  std::uint32_t skipped = 0;

  friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

// Where a backup reports its progress; empty: nowhere.
using BackupProgressFn = std::function<void(const BackupProgress&)>;

// The payload object, keys in the documented order.
nlohmann::ordered_json to_json(const BackupProgress& progress);
// Its record (also the page's type).
const json::Record<BackupProgress>& backup_progress_record();

// Hands `progress` to `receiver`, if any; never throws.
void report_backup_progress(const BackupProgressFn& receiver, const BackupProgress& progress);

}  // namespace tavilund
