#include "commands/maintenance_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "maintenance/backup.hpp"
#include "maintenance/garbage_collect.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {
namespace {

// {"saved": [name, …], "skipped": [{"file_id", "name", "folder", "reason"}, …]}
CommandJson backup_answer(const BackupReport& report) {
  CommandJson skipped = CommandJson::array();
  for (const SkippedFile& f : report.skipped) {
    CommandJson one = CommandJson::object();
    one["file_id"] = f.file_id;
    one["name"] = f.name;
    one["folder"] = f.folder;
    one["reason"] = f.reason;
    skipped.push_back(std::move(one));
  }
  CommandJson answer = CommandJson::object();
  answer["saved"] = report.saved;
  answer["skipped"] = std::move(skipped);
  return answer;
}

}  // namespace

void register_maintenance_commands(CommandRegistry& registry) {
  registry.add_read("backup_all", [](Args& args) {
    auto backup_dir = args.get<std::string>("backupDir");
    return [backup_dir = std::move(backup_dir)](const WorkspaceSession& session,
                                                CommandContext& ctx) -> CommandResult {
      BackupOptions options;
      options.progress = [&events = ctx.events](const BackupProgress& progress) {
        events.emit(kBackupProgressEvent, to_json(progress));
      };
      auto report = backup_all(session.view(), std::filesystem::path(backup_dir), options);
      if (!report.ok()) return err(display(report.error()));
      return backup_answer(*report);
    };
  });

  registry.add_read("garbage_collect", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(garbage_collect(session.view()));
    };
  });
}

}  // namespace tavilund
