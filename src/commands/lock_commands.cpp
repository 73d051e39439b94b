/*
 * Binds the commands for locks, checkout and the local workspace folder to the operations that
 * carry them out. All are registered with add_read, so a body gets a connected session and a
 * missing workspace is answered before it runs. Binders read the arguments into locals and move
 * them into the body, which outlives the binder. Answers leave through to_answer() for plain
 * results, path_answer() for a lone path, and a json::Record for an outcome with several fields.
 */
#include "commands/lock_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/path_codec.hpp"
#include "lib/path_text.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/object_store.hpp"
#include "workspace/modification_checks.hpp"
#include "workspace/viewing_copy.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {
namespace {

// A path is not put into JSON directly, as its native form need not be valid UTF-8; path_to_text
// gives the text form. Only download_copy_file uses this, since checkout_file answers a whole
// record.
CommandResult path_answer(AppResult<std::filesystem::path> path) {
  if (!path.ok()) return err(CommandError(path.error()));
  return CommandJson(path_to_text(*path));
}

// The outcome is read only after the ok() check, so a failed checkout answers its error alone and
// no partly filled record.
CommandResult checkout_answer(AppResult<CheckoutOutcome> done) {
  if (!done.ok()) return err(CommandError(done.error()));
  return RawJson{json::write_text(*done, checkout_result_record())};
}

}  // namespace

const json::Record<CheckoutOutcome>& checkout_result_record() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ lets only one thread build it, which matters as several tasks can get here at once.
  static const auto record = json::Record<CheckoutOutcome>("CheckoutResult")
                                 .field("path", &CheckoutOutcome::path, path_codec())
                                 .field("kept_copy", &CheckoutOutcome::kept_copy, path_codec());
  return record;
}

void register_lock_commands(CommandRegistry& registry) {
  registry.add_read("checkout_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto lock_type = args.get<std::optional<std::string>>("lockType");
    // Only an explicit true picks KeepBeside. Both false and an absent value give Refuse, so a
    // caller has to ask for local edits to be moved aside.
    const auto edits = args.get<std::optional<bool>>("keepLocalEdits").value_or(false)
                           ? LocalEdits::KeepBeside
                           : LocalEdits::Refuse;
    // lock_type_choice runs here, in the binder, so the body holds the finished choice and not the
    // optional text.
    return [file_id = std::move(file_id), choice = lock_type_choice(lock_type), edits](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      return checkout_answer(check_out_file(session.workspace_view(), file_id, choice, edits));
    };
  });

  registry.add_read("checkin_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto file_path = args.get<std::optional<std::string>>("filePath");
    return [file_id = std::move(file_id), file_path = std::move(file_path)](
               const WorkspaceSession& session, CommandContext&) -> CommandResult {
      // checkin_file reports in two ways: the returned result says whether it worked, and the
      // details go into `outcome` through the pointer. `outcome` is written as the answer only
      // after the result was checked.
      CheckinOutcome outcome;
      auto done = checkin_file(session.workspace_view(), file_id, file_path, &outcome);
      if (!done.ok()) return err(CommandError(done.error()));
      return RawJson{json::write_text(outcome, checkin_result_record())};
    };
  });

  registry.add_read("cancel_checkout_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return to_answer(cancel_checkout_file(session.workspace_view(), file_id));
    };
  });

  registry.add_read("force_unlock_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    auto reason = args.get<std::string>("reason");
    auto expected = args.get<std::optional<std::string>>("expectedLockedAt");
    return [file_id = std::move(file_id), reason = std::move(reason),
            expected = std::move(expected)](const WorkspaceSession& session,
                                            CommandContext&) -> CommandResult {
      // The view points into the `expected` string that the body owns, so it stays valid for the
      // whole call. An absent value becomes nullopt, which is not the same as an empty text: that
      // would give a view of length 0.
      const auto seen = expected ? std::optional<std::string_view>(*expected) : std::nullopt;
      return to_answer(force_unlock_file(session.workspace_view().session, file_id, reason, seen));
    };
  });

  registry.add_read("cleanup_stale_locks", [](Args& args) {
    // value_or replaces only an absent value. An explicit 0 stays 0 and does not become the
    // default of 30 days; the hours below work the same way.
    const auto days = args.get<std::optional<std::int64_t>>("maxIndefiniteAgeDays")
                          .value_or(kDefaultMaxIndefiniteAgeDays);
    const auto hours = args.get<std::optional<std::int64_t>>("maxExpiredGraceHours")
                           .value_or(kDefaultMaxExpiredGraceHours);
    return [days, hours](const WorkspaceSession& session, CommandContext&) -> CommandResult {
      // This and force_unlock_file take only the session part of the view, while the other
      // commands here pass on the whole view.
      return to_answer(cleanup_stale_locks(session.workspace_view().session, days, hours));
    };
  });

  registry.add_read("check_file_modified", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return to_answer(check_file_modified(session.workspace_view(), file_id));
    };
  });

  registry.add_read("check_modified_files", [](Args& args) {
    auto file_ids = args.get<std::vector<std::string>>("fileIds");
    return [file_ids = std::move(file_ids)](const WorkspaceSession& session,
                                            CommandContext&) -> CommandResult {
      // The whole list goes through one call under one read lock, so a disconnect cannot come
      // between two of the files.
      return to_answer(check_modified_files(session.workspace_view(), file_ids));
    };
  });

  registry.add_read("download_copy_file", [](Args& args) {
    auto file_id = args.get<std::string>("fileId");
    return [file_id = std::move(file_id)](const WorkspaceSession& session,
                                          CommandContext&) -> CommandResult {
      return path_answer(download_copy_file(session.workspace_view(), file_id));
    };
  });
}

}  // namespace tavilund
