/*
 * Links two commands to the desktop: showing a file runs as a task, while the tray menu is
 * replaced on the calling thread.
 */
#include "commands/desktop_commands.hpp"

#include <string>
#include <vector>

#include "platform/reveal.hpp"

namespace tavilund {

void register_desktop_commands(CommandRegistry& registry, TrayHostSlot& trays) {
  registry.add_task("reveal_file", [](Args& args) {
    auto path = args.get<std::string>("path");
    return [path = std::move(path)](CommandContext&) -> CommandResult {
      return to_answer(reveal_file(path));
    };
  });
  registry.add_in_place("update_tray_menu", [&trays](Args& args) {
    auto items = args.get<std::vector<TrayItem>>("items");
    return [&trays, items = std::move(items)](CommandContext&) -> CommandResult {
      // The slot is asked at each call, not at registration, so a host installed later is found.
      TrayHost* host = trays.current();
      if (host == nullptr) return err(std::string("tray not initialized"));
      return to_answer(host->set_menu(build_tray_menu(items)));
    };
  });
}

}  // namespace tavilund
