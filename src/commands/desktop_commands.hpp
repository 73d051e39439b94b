// The commands that reach the desktop around the core (the tray menu, revealing a file).
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavilund {

void register_desktop_commands(CommandRegistry& registry);

}  // namespace tavilund
