// The workspace maintenance commands (backup, clean-up of orphaned blobs).
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavilund {

void register_maintenance_commands(CommandRegistry& registry);

}  // namespace tavilund
