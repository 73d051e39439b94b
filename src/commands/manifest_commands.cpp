/*
 * Connects command names to operations on the connected workspace. Each registered builder reads
 * its arguments by key and returns a closure that owns those values; the closure runs later and
 * does the work. Commands added with add_read receive the session and pass its view on, while the
 * one added with add_task gets only a CommandContext. Answers leave either as JSON text that is
 * already written, wrapped in RawJson, or through to_answer, and a failed operation becomes a
 * CommandError.
 */
#include "commands/manifest_commands.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/json_writer.hpp"
#include "lib/task_runtime.hpp"
#include "locks/delete_file.hpp"
#include "locks/file_listing.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/folders.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/object_store.hpp"
#include "s3/test_connection.hpp"

namespace tavilund {
void register_manifest_commands(CommandRegistry& registry) {
  // The closure has no session parameter, so the test can run with no workspace connected. It
  // works on the parameters it owns, and its answer is the check's result written through
  // connection_check_record.
  registry.add_task("test_connection", [](Args& args) {
    auto params = args.get("params", test_connection_params_record());
    return [params = std::move(params)](CommandContext&) -> CommandResult {
      auto checked = run_test_connection(params);
      if (!checked.ok()) return err(CommandError(checked.error()));
      return RawJson{json::write_text(checked.value(), connection_check_record())};
    };
  });

  registry.add_read("list_files", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      auto rows = list_files(session.view());
      // Errors are turned into a CommandError before value() is touched. The rows then go straight
      // to text, with no intermediate JSON tree built here.
      if (!rows.ok()) return err(CommandError(rows.error()));
      return RawJson{file_list_json(rows.value())};
    };
  });

  registry.add_read("list_folders", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(list_folders(session.view()));
    };
  });

  registry.add_read("move_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto new_folder = args.get<std::string>("newFolder");
    // Both texts are moved into the closure, so nothing in it refers to args after the builder has
    // returned.
    return [file_id = std::move(file_id), new_folder = std::move(new_folder)](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(move_file(session.view(), file_id, new_folder));
    };
  });

  registry.add_read("delete_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return to_answer(delete_file(session.view(), file_id));
    };
  });

  registry.add_read("get_file_history", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      auto entries = get_file_history(session.view(), file_id);
      if (!entries.ok()) return err(CommandError(entries.error()));
      return RawJson{history_entries_json(entries.value())};
    };
  });
}

}  // namespace tavilund
