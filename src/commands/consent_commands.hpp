// The crash-report consent commands, both run in place on the caller's
// thread and neither uses AppState: get_telemetry (the consent text; never
// fails) and set_telemetry (writes "on" or "off").
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"

namespace tavilund {

void register_consent_commands(CommandRegistry& registry);

}  // namespace tavilund
