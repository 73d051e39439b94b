// The workspace maintenance commands (backup, clean-up of orphaned blobs).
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
