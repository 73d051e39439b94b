#include "commands/upload_commands.hpp"

namespace tavilund {

void register_upload_commands(CommandRegistry& /*registry*/) {}

}  // namespace tavilund
