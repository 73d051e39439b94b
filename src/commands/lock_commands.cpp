#include "commands/lock_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/path_text.hpp"
#include "s3/s3_storage.hpp"
#include "sync/break_locks.hpp"
#include "sync/cancel_checkout.hpp"
#include "sync/checkin.hpp"
#include "sync/checkout.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/modification_checks.hpp"
#include "sync/viewing_copy.hpp"
#include "sync/workspace_view.hpp"

namespace tavilund {
namespace {

// What the operations use of the session, while the command holds the read
// lock. setup_bucket always sets the storage handle and the cache.
WorkspaceView view_of(const WorkspaceSession& session) {
  return WorkspaceView{SessionView{*session.storage, session.master_key, session.display_name,
                                   *session.manifest_cache, session.manifest_write_lock,
                                   system_clock(), session.lock_bodies},
                       session.workspace_dir, session.default_ttl_hours,
                       session.default_lock_indefinite};
}

CommandResult path_answer(AppResult<std::filesystem::path> path) {
  if (!path.ok()) return err(display(path.error()));
  return CommandJson(path_to_text(*path));
}

}  // namespace

void register_lock_commands(CommandRegistry& registry) {
  registry.add_read("checkout_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto lock_type = args.get<std::optional<std::string>>("lockType");
    return [file_id = std::move(file_id), choice = lock_type_choice(lock_type)](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return path_answer(perform_checkout(view_of(session), file_id, choice));
    };
  });

  registry.add_read("checkin_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto file_path = args.get<std::optional<std::string>>("filePath");
    return [file_id = std::move(file_id), file_path = std::move(file_path)](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(checkin_file(view_of(session), file_id, file_path));
    };
  });

  registry.add_read("cancel_checkout_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return to_answer(cancel_checkout_file(view_of(session), file_id));
    };
  });

  registry.add_read("force_unlock_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto reason = args.get<std::string>("reason");
    auto expected = args.get<std::optional<std::string>>("expectedLockedAt");
    return
        [file_id = std::move(file_id), reason = std::move(reason), expected = std::move(expected)](
            const WorkspaceSession& session, CommandContext&) -> CommandResult {
          const auto seen = expected ? std::optional<std::string_view>(*expected) : std::nullopt;
          return to_answer(force_unlock_file(view_of(session).session, file_id, reason, seen));
        };
  });

  registry.add_read("cleanup_stale_locks", [](Args& args) {
    const auto days = args.get<std::optional<std::int64_t>>("maxIndefiniteAgeDays")
                          .value_or(kDefaultMaxIndefiniteAgeDays);
    const auto hours = args.get<std::optional<std::int64_t>>("maxExpiredGraceHours")
                           .value_or(kDefaultMaxExpiredGraceHours);
    return [days, hours](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(cleanup_stale_locks(view_of(session).session, days, hours));
    };
  });

  registry.add_read("check_file_modified", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return to_answer(check_file_modified(view_of(session), file_id));
    };
  });

  registry.add_read("check_modified_files", [](Args& args) {
    auto file_ids = args.get<std::vector<std::string>>("fileIds");
    return [file_ids = std::move(file_ids)](const WorkspaceSession& session,
                                            CommandContext&) -> CommandResult {
      return to_answer(check_modified_files(view_of(session), file_ids));
    };
  });

  registry.add_read("download_copy_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return path_answer(download_copy_file(view_of(session), file_id));
    };
  });
}

}  // namespace tavilund
