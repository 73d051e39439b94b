/*
 * Formats refusal texts that nest: for a required key that is absent, missing_key_reason supplies
 * the REASON of argument_error_text, so the final text names command and key twice.
 */
#include "commands/call_errors.hpp"

#include <fmt/format.h>

namespace tavilund {

std::string unknown_command_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace tavilund
