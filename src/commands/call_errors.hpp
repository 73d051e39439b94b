// The texts a call is refused with before its command runs: an unknown
// command name, and an argument that could not be read.
//
// Thread-safety: functions without state.
#pragma once

#include <string>
#include <string_view>

namespace tavilund {

// "Command " + name + " not found": the rejection of a call whose name no
// command has.
std::string unknown_command_text(std::string_view name);
// "invalid args `KEY` for command `NAME`: REASON"
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view reason);
// "command NAME missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);

}  // namespace tavilund
