#include "shell/app/automation_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/gtk/file_drops.hpp"

namespace tavilund {
namespace {

std::optional<nlohmann::json> scripted_answer(const DialogRequest& request) {
  const char* script = std::getenv("TAVILUND_TEST_DIALOGS");
  if (script == nullptr || *script == '\0') return std::nullopt;
  if (const char* log = std::getenv("TAVILUND_TEST_DIALOG_LOG"); log != nullptr && *log != '\0') {
    std::ofstream out(log, std::ios::app);
    out << nlohmann::json{{"kind", request.kind}, {"details", request.details}}.dump() << '\n';
  }
  std::ifstream in(script);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json answers = nlohmann::json::parse(text, nullptr, false);
  if (!answers.is_object()) return nlohmann::json(nullptr);
  auto it = answers.find(request.kind);
  return it == answers.end() ? nlohmann::json(nullptr) : *it;
}

void add_drop_command(CommandRegistry& registry, FileDrops& drops) {
  registry.add_in_place("automation_drop", [&drops](Args& args) {
    auto paths = args.get<std::vector<std::string>>("paths");
    auto x = args.get<int>("x");
    auto y = args.get<int>("y");
    auto outcome = args.get<std::string>("outcome");
    return [&drops, paths = std::move(paths), x, y,
            outcome = std::move(outcome)](CommandContext&) -> CommandResult {
      drops.enter(paths, x, y);
      drops.over(x + 1, y + 1);
      drops.leave();
      if (outcome == "drop") drops.drop(x + 2, y + 2);
      return CommandJson(nullptr);
    };
  });
}

}  // namespace

ShellTestHooks automation_hooks() {
  ShellTestHooks hooks;
  hooks.dialog_answer = scripted_answer;
  hooks.add_commands = add_drop_command;
  return hooks;
}

}  // namespace tavilund
