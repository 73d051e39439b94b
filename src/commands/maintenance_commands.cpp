/*
 * Registers the backup and garbage-collection commands, along with the records that shape the
 * backup's JSON answer. Both commands do all their work in a task under the AppState read lock, so
 * a command that needs the write lock, such as disconnect, waits until they end. A backup sends
 * progress events on the way and answers with its report at the end.
 */
#include "commands/maintenance_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "maintenance/backup.hpp"
#include "maintenance/garbage_collect.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

const json::Record<SkippedFile>& backup_skipped_file_record() {
  static const auto record = json::Record<SkippedFile>("BackupSkippedFile")
                                 .field("file_id", &SkippedFile::file_id)
                                 .field("name", &SkippedFile::name)
                                 .field("folder", &SkippedFile::folder)
                                 .field("reason", &SkippedFile::reason);
  return record;
}

const json::Record<BackupReport>& backup_result_record() {
  // Calling backup_skipped_file_record() here completes the inner record first. Function statics
  // are destroyed in reverse order, so the inner one also outlives this one.
  static const auto record =
      json::Record<BackupReport>("BackupResult")
          .field("saved", &BackupReport::saved)
          .field("skipped", &BackupReport::skipped, json::vector_of(backup_skipped_file_record()));
  return record;
}

void register_maintenance_commands(CommandRegistry& registry) {
  registry.add_read("backup_all", [](Args& args) {
    auto backup_dir = args.get<std::string>("backupDir");
    return [backup_dir = std::move(backup_dir)](const WorkspaceSession& session,
                                                CommandContext& ctx) -> CommandResult {
      BackupOptions options;
      // Holding the sink by reference works because it must outlive every spawned task. The events
      // leave from within backup_all, before the command has its answer.
      options.progress = [&events = ctx.events](const BackupProgress& progress) {
        events.emit(kBackupProgressEvent, to_json(progress));
      };
      auto report = backup_all(session.view(), std::filesystem::path(backup_dir), options);
      if (!report.ok()) return err(CommandError(report.error()));
      // Skipped files do not make the command fail: the report is answered with its `skipped`
      // list, and the caller has to look there to learn whether the backup is complete.
      return RawJson{json::write_text(*report, backup_result_record())};
    };
  });

  registry.add_read("garbage_collect", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(garbage_collect(session.view()));
    };
  });
}

}  // namespace tavilund
