// What the test build of the application may put in place of the desktop:
// scripted answers for the native dialogs, and core commands of its own (the
// injected file drops). The shipped program passes no hooks, so none of this
// is reachable there; the hooks themselves are compiled only into the test
// build's executable.
//
// Thread-safety: set before run() starts; called on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace tavilund {

class FileDrops;

// One dialog the page asked for: its kind ("open", "save", "confirm",
// "message") and what it would show (title, message, filters, ...).
struct DialogRequest {
  std::string kind;
  nlohmann::json details;
};

struct ShellTestHooks {
  // The answer the dialog gives (a path text, null, true/false) instead of
  // being shown; none shows the real dialog.
  std::function<std::optional<nlohmann::json>(const DialogRequest&)> dialog_answer;
  // Adds the test build's own core commands.
  std::function<void(CommandRegistry&, FileDrops&)> add_commands;
};

}  // namespace tavilund
