#include "commands/maintenance_commands.hpp"

namespace tavilund {

void register_maintenance_commands(CommandRegistry& /*registry*/) {}

}  // namespace tavilund
