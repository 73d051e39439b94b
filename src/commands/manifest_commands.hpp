// The commands of the workspace manifest layer and the connection test:
//
//   test_connection   task, no AppState; "params" (TestConnectionParams) -> null
//   list_files        read;  no keys -> array of FileInfo rows
//   list_folders      read;  no keys -> array of folder texts
//   move_file         read;  "fileId", "newFolder" (texts) -> null
//   delete_file       read;  "fileId" (text) -> null
//   get_file_history  read;  "fileId" (text) -> array of history records
//
// Every workspace command runs against the connected session under the
// AppState read lock; the failures are the display texts of the operations.
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"

namespace tavilund {

void register_manifest_commands(CommandRegistry& registry);

}  // namespace tavilund
