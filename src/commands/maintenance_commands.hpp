// The workspace maintenance commands (backup, clean-up of orphaned blobs).
//
//   backup_all       read; "backupDir" -> {"saved": [name, …], "skipped":
//                    [{"file_id", "name", "folder", "reason"}, …]}; sends
//                    "backup_progress" (maintenance/backup_progress.hpp)
//                    through the call's EventSink while it runs
//   garbage_collect  read; no arguments -> the number of blobs removed
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"
#include "lib/json_reader.hpp"
#include "maintenance/backup.hpp"

namespace tavilund {

void register_maintenance_commands(CommandRegistry& registry);

// backup_all's answer: {"saved": [name, …], "skipped": [{"file_id", "name",
// "folder", "reason"}, …]}.
const json::Record<SkippedFile>& backup_skipped_file_record();
const json::Record<BackupReport>& backup_result_record();

}  // namespace tavilund
