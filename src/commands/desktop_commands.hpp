// The commands that reach the desktop around the core:
//
//   reveal_file       (task)  `path`: shows the file in the file manager
//                             (platform/reveal.hpp); null
//   update_tray_menu  (main)  `items` (TrayItem list): replaces the tray's menu
//                             with build_tray_menu(items) through the TrayHost
//                             the shell installed; null, "tray not initialized"
//                             when there is none, or the shell's error text
//
// Thread-safety: call once, before the dispatcher starts. `trays` must outlive
// the registry's use.
#pragma once

#include "commands/command_registry.hpp"
#include "commands/tray_menu.hpp"

namespace tavilund {

void register_desktop_commands(CommandRegistry& registry, TrayHostSlot& trays = tray_host_slot());

}  // namespace tavilund
