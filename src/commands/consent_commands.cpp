/*
 * Both commands run on the calling thread, so the caller waits while the consent is read or
 * written.
 */
#include "commands/consent_commands.hpp"

#include <string>

#include "telemetry/consent.hpp"

namespace tavilund {

void register_consent_commands(CommandRegistry& registry) {
  registry.add_in_place("get_telemetry", [](Args&) {
    return
        [](CommandContext&) -> CommandResult { return CommandJson(read_telemetry_consent()); };
  });
  registry.add_in_place("set_telemetry", [](Args& args) {
    // The text is not checked here; write_telemetry_consent gets it as it came, and its result
    // becomes the answer.
    auto value = args.get<std::string>("value");
    return [value = std::move(value)](CommandContext&) -> CommandResult {
      return to_answer(write_telemetry_consent(value));
    };
  });
}

}  // namespace tavilund
