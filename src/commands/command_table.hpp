// The command table: every command the user interface can call, registered
// into one CommandRegistry at start-up. Each command's module appends its
// registration to register_all_commands.
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"

namespace tavilund {

// Registers every command that exists into `registry`.
void register_all_commands(CommandRegistry& registry);

}  // namespace tavilund
