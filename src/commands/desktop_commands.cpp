#include "commands/desktop_commands.hpp"

namespace tavilund {

void register_desktop_commands(CommandRegistry& /*registry*/) {}

}  // namespace tavilund
