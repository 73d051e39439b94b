#include "commands/maintenance_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "maintenance/backup.hpp"
#include "maintenance/garbage_collect.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {
void register_maintenance_commands(CommandRegistry& registry) {
  registry.add_read("backup_all", [](Args& args) {
    auto backup_dir = args.get<std::string>("backupDir");
    return [backup_dir = std::move(backup_dir)](const WorkspaceSession& session,
                                                CommandContext&) -> CommandResult {
      return to_answer(backup_all(session.view(), std::filesystem::path(backup_dir)));
    };
  });

  registry.add_read("garbage_collect", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(garbage_collect(session.view()));
    };
  });
}

}  // namespace tavilund
