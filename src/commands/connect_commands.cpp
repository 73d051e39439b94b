/*
 * Binds the commands that connect, disconnect and configure a workspace to the functions that do
 * the work. Each binder reads its arguments by key and returns a body that owns them, because the
 * binder's locals are gone when the body runs. The bodies registered with add_write hand ctx.state
 * on without holding a lock; the others ignore the context. A failed result becomes err(), a good
 * one JSON.
 */
#include "commands/connect_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/consent_commands.hpp"
#include "commands/settings_commands.hpp"
#include "lib/json_writer.hpp"
#include "lib/task_runtime.hpp"
#include "s3/connection_check.hpp"
#include "session/connect.hpp"
#include "session/invite.hpp"

namespace tavilund {

void register_connect_commands(CommandRegistry& registry) {
  registry.add_write("setup_bucket", [](Args& args) {
    // Shared, as a command body must be copyable; the secrets stay in one
    // place and are wiped there.
    auto params = std::make_shared<SetupParams>(args.get("params", setup_params_record()));
    return [params](CommandContext& ctx) -> CommandResult {
      // The move gives the parameters away, so this body is good for one run only. run_command
      // binds a new body for each call.
      auto connected = connect_workspace(ctx.state, std::move(*params));
      if (!connected.ok()) return err(std::move(connected).error());
      return RawJson{json::write_text(connected.value(), connection_check_record())};
    };
  });

  registry.add_write("disconnect", [](Args&) {
    return [](CommandContext& ctx) -> CommandResult {
      disconnect(ctx.state);
      return CommandJson(nullptr);
    };
  });

  // One binder serves two names: both commands run the same code, which reads the saved config and
  // takes nothing from AppState, so a connected workspace is not needed.
  auto saved_config = [](Args&) {
    return [](CommandContext&) -> CommandResult {
      auto text = load_saved_config_json();
      if (!text.ok()) return err(std::move(text).error());
      return RawJson{std::move(text).value()};
    };
  };
  registry.add_task("load_saved_config", saved_config);
  registry.add_task("get_current_config", saved_config);

  registry.add_write("update_config", [](Args& args) {
    ConfigUpdate update;
    update.display_name = args.get<std::optional<std::string>>("displayName");
    update.default_lock_type = args.get<std::optional<std::string>>("defaultLockType");
    update.default_ttl_hours = args.get<std::optional<std::int64_t>>("defaultTtlHours");
    update.workspace_dir = args.get<std::optional<std::string>>("workspaceDir");
    // The body is not mutable, so `update` is const here and update_config gets the four optionals
    // as they were read.
    return [update = std::move(update)](CommandContext& ctx) -> CommandResult {
      return to_answer(update_config(ctx.state, update));
    };
  });

  registry.add_task("load_saved_passphrase", [](Args& args) {
    auto bucket = args.get<std::string>("bucket");
    return [bucket = std::move(bucket)](CommandContext&) -> CommandResult {
      auto got = load_saved_passphrase(bucket);
      if (!got.ok()) return err(std::move(got).error());
      // There are two levels to check: a failed result is an error, while a good result without a
      // value means that no passphrase was found and answers JSON null.
      if (!got.value()) return CommandJson(nullptr);
      return CommandJson(std::move(*got.value()));
    };
  });

  registry.add_task("export_invite", [](Args&) {
    return [](CommandContext&) -> CommandResult { return to_answer(export_invite()); };
  });

  registry.add_task("parse_invite", [](Args& args) {
    auto code = args.get<std::string>("code");
    return [code = std::move(code)](CommandContext&) -> CommandResult {
      auto parsed = parse_invite(code);
      if (!parsed.ok()) return err(std::move(parsed).error());
      return RawJson{invite_connection_json(parsed.value())};
    };
  });

  // Adds get_telemetry and set_telemetry. The command table must not register them again, since
  // insert() asserts on a name that is already there.
  register_consent_commands(registry);
}

}  // namespace tavilund
