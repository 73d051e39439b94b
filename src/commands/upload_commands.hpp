// The upload commands (single file, chosen files, folders, cancel).
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavilund {

void register_upload_commands(CommandRegistry& registry);

}  // namespace tavilund
