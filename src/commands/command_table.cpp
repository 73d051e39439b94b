/*
 * Builds the whole command table by calling the modules' registration functions on one registry.
 * The consent commands have no line here, as register_connect_commands adds them.
 */
#include "commands/command_table.hpp"

#include "commands/connect_commands.hpp"
#include "commands/desktop_commands.hpp"
#include "commands/lock_commands.hpp"
#include "commands/maintenance_commands.hpp"
#include "commands/manifest_commands.hpp"
#include "commands/upload_commands.hpp"

namespace tavilund {

void register_all_commands(CommandRegistry& registry) {
  // Each command module adds its registration here.
  register_manifest_commands(registry);
  register_connect_commands(registry);
  register_lock_commands(registry);
  register_upload_commands(registry);
  register_maintenance_commands(registry);
  // With no slot given, update_tray_menu uses the default one, tray_host_slot().
  register_desktop_commands(registry);
}

}  // namespace tavilund
