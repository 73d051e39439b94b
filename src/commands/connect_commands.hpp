// Registers the workspace-connection commands: setup_bucket, disconnect,
// load_saved_config, get_current_config, update_config,
// load_saved_passphrase, export_invite, parse_invite, get_telemetry and
// set_telemetry.
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"

namespace tavilund {

void register_connect_commands(CommandRegistry& registry);

}  // namespace tavilund
