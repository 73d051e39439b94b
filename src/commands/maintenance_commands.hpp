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

namespace tavilund {

void register_maintenance_commands(CommandRegistry& registry);

}  // namespace tavilund
