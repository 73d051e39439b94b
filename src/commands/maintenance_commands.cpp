#include "commands/maintenance_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "lib/clock.hpp"
#include "s3/s3_storage.hpp"
#include "sync/backup.hpp"
#include "sync/garbage_collect.hpp"
#include "sync/manifest_fetch.hpp"

namespace tavilund {
namespace {

// What the operations use of the session, while the command holds the read
// lock. setup_bucket always sets the storage handle and the cache.
SessionView view_of(const WorkspaceSession& session) {
  return SessionView{*session.storage,        session.master_key,          session.display_name,
                     *session.manifest_cache, session.manifest_write_lock, system_clock(),
                     session.lock_bodies};
}

}  // namespace

void register_maintenance_commands(CommandRegistry& registry) {
  registry.add_read("backup_all", [](Args& args) {
    auto backup_dir = args.get<std::string>("backupDir");
    return [backup_dir = std::move(backup_dir)](const WorkspaceSession& session,
                                                CommandContext&) -> CommandResult {
      return to_answer(backup_all(view_of(session), std::filesystem::path(backup_dir)));
    };
  });

  registry.add_read("garbage_collect", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(garbage_collect(view_of(session)));
    };
  });
}

}  // namespace tavilund
