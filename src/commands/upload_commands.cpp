/*
 * Runs uploads for the page and lets a running batch be cancelled. Both batch commands follow one
 * path: install a new cancel flag in the session, gather the files, then hand a BatchRequest, an
 * event function and the flag to upload_batch, whose identifiers become the answer. cancel_upload
 * arrives as a separate command and meets the batch only through the flag in the session's slot.
 * The single-file command installs no flag.
 */
#include "commands/upload_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manifest/manifest_fetch.hpp"
#include "s3/object_store.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/batch_walk.hpp"
#include "uploads/upload_cancel.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

// The returned function holds a reference to the call's EventSink, so it must not be used after
// the command's context is gone. Payloads are already JSON text and go out through emit_json.
UploadEventFn events_of(CommandContext& ctx) {
  return [&events = ctx.events](std::string_view name, std::string_view payload_json) {
    events.emit_json(name, payload_json);
  };
}

CommandResult ids_answer(AppResult<std::vector<std::string>> ids) {
  if (!ids.ok()) return err(CommandError(ids.error()));
  // Starting from an explicit array makes a batch that added nothing answer [] and not null.
  CommandJson out = CommandJson::array();
  for (auto& id : *ids) out.push_back(std::move(id));
  return out;
}

}  // namespace

// The slot's lock is held just for the assignment. A batch that is still running keeps its own
// pointer to the earlier flag, but cancel_upload then reaches only the newest one.
std::shared_ptr<UploadCancelFlag> install_upload_cancel_flag(const WorkspaceSession& session) {
  auto flag = std::make_shared<UploadCancelFlag>();
  *session.upload_cancel.lock() = flag;
  return flag;
}

void cancel_upload(const WorkspaceSession& session) {
  // The guard stays held while the flag is raised, so the slot cannot be replaced in between.
  // Raising the flag of a finished batch does not affect the next one, which installs its own.
  const auto slot = session.upload_cancel.lock();
  if (*slot) (*slot)->raise();
}

void register_upload_commands(CommandRegistry& registry) {
  registry.add_read("upload_file", [](Args& args) {
    auto file_path = args.get<std::string>("filePath");
    auto folder = args.get<std::optional<std::string>>("folder");
    // The default is settled when the closure is built, so the closure holds a plain text, "" for
    // an absent folder.
    return [file_path = std::move(file_path), folder = folder.value_or("")](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return to_answer(upload_file(session.view(), std::filesystem::path(file_path), folder));
    };
  });

  registry.add_read("upload_files_batch", [](Args& args) {
    auto file_paths = args.get<std::vector<std::string>>("filePaths");
    auto folder = args.get<std::optional<std::string>>("folder");
    return [file_paths = std::move(file_paths), folder = folder.value_or("")](
               const WorkspaceSession& session, CommandContext& ctx) -> CommandResult {
      auto cancel = install_upload_cancel_flag(session);
      std::vector<std::filesystem::path> given(file_paths.begin(), file_paths.end());
      // Paths that could not be listed do not end the call; they travel in the request beside the
      // files that were found.
      CollectedPaths collected = collect_batch_paths(given);
      BatchRequest request{std::move(collected.files), folder, std::move(collected.unlisted)};
      return ids_answer(upload_batch(session.view(), events_of(ctx), std::move(request), cancel));
    };
  });

  registry.add_read("upload_folder", [](Args& args) {
    auto folder_path = args.get<std::string>("folderPath");
    auto recursive = args.get<std::optional<bool>>("recursive");
    auto target = args.get<std::optional<std::string>>("targetFolder");
    // An absent "recursive" means true; subfolders are left out only when the page sends false.
    return [folder_path = std::move(folder_path), recursive = recursive.value_or(true),
            target = target.value_or("")](const WorkspaceSession& session,
                                          CommandContext& ctx) -> CommandResult {
      auto cancel = install_upload_cancel_flag(session);
      auto files = walk_upload_folder(std::filesystem::path(folder_path), recursive);
      // Here a failed walk ends the whole command before any upload begins, which is why the
      // request below carries an empty list of unlisted paths.
      if (!files.ok()) return err(CommandError(AppError(std::move(files).error())));
      BatchRequest request{std::move(files).value(), target, {}};
      return ids_answer(upload_batch(session.view(), events_of(ctx), std::move(request), cancel));
    };
  });

  registry.add_read("cancel_upload", [](Args&) {
    return [](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      cancel_upload(session);
      return CommandJson(nullptr);
    };
  });
}

}  // namespace tavilund
