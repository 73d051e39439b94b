#include "maintenance/backup_progress.hpp"

namespace tavilund {

const json::Record<BackupProgress>& backup_progress_record() {
  static const auto record = json::Record<BackupProgress>("BackupProgress")
                                 .field("completed", &BackupProgress::completed)
                                 .field("total", &BackupProgress::total)
                                 .field("current_file", &BackupProgress::current_file)
                                 .field("saved", &BackupProgress::saved)
                                 .field("skipped", &BackupProgress::skipped);
  return record;
}

// The payload is handed on as a value: the record's text, read back.
nlohmann::ordered_json to_json(const BackupProgress& p) {
  return nlohmann::ordered_json::parse(json::write_text(p, backup_progress_record()));
}

void report_backup_progress(const BackupProgressFn& receiver, const BackupProgress& progress) {
  if (!receiver) return;
  // A lost report is only a lost report: nothing the receiver does may stop
  // the backup.
  try {
    receiver(progress);
  } catch (...) {
  }
}

}  // namespace tavilund
