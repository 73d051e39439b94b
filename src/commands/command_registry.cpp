/*
 * Keeps the commands in a map from name to CommandSpec. The add_* templates in the header build a
 * spec, directly or through add(), and insert() is the one place that stores it. find() and
 * names() only read the map.
 */
#include "commands/command_registry.hpp"

#include <cassert>

namespace tavilund {

void CommandRegistry::add(std::string name, RunsOn runs, StateUse state,
                          std::function<PlainBody(Args&)> bind) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.runs = runs;
  spec.state = state;
  spec.bind_plain = std::move(bind);
  insert(std::move(spec));
}

void CommandRegistry::insert(CommandSpec spec) {
  // In-place commands run on the shell's main thread and must never wait for
  // the AppState lock.
  assert(spec.runs == RunsOn::Task || spec.state == StateUse::None);
  // try_emplace leaves an existing entry as it is, so without asserts a second spec of the same
  // name is dropped.
  const bool added = commands_.try_emplace(spec.name, spec).second;
  assert(added && "a command name is registered twice");
  (void)added;
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  // std::less<> compares the string_view with the keys directly, without building a std::string.
  // Map nodes do not move, so the pointer stays valid while the registry lives; spawned tasks keep
  // it.
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

}  // namespace tavilund
