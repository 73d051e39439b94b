#include "maintenance/backup_progress.hpp"

namespace tavilund {

nlohmann::ordered_json to_json(const BackupProgress& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["completed"] = p.completed;
  j["total"] = p.total;
  j["current_file"] = p.current_file;
  j["saved"] = p.saved;
  j["skipped"] = p.skipped;
  return j;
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
