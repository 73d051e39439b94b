// The workspace maintenance commands (backup, clean-up of orphaned blobs).
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"

namespace tavilund {

void register_maintenance_commands(CommandRegistry& registry);

}  // namespace tavilund
