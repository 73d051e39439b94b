#include "commands/dispatcher.hpp"

#include <atomic>
#include <cassert>
#include <memory>

#include <fmt/format.h>

#include "crypto/secret_text.hpp"
#include "lib/log.hpp"

namespace tavilund {
namespace {

// Hands a call's answer to its responder once; a second answer is dropped.
class OnceResponder {
 public:
  explicit OnceResponder(Responder respond) : respond_(std::move(respond)) {}

  void answer(CommandResult result) {
    if (answered_.exchange(true)) return;
    try {
      respond_(std::move(result));
    } catch (...) {
      log_line("an answer could not be handed to the caller");
    }
  }

 private:
  Responder respond_;
  std::atomic<bool> answered_{false};
};

std::string background_failure_text() { return display(AppError(background_task_failed())); }

}  // namespace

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

const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(std::string(key));
  if (it == object_.end()) return nullptr;
  return &*it;
}

void Args::fail(std::string_view key, std::string reason) {
  if (!error_) error_ = argument_error_text(command_, key, reason);
}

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
  const bool added = commands_.try_emplace(spec.name, spec).second;
  assert(added && "a command name is registered twice");
  (void)added;
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

CommandResult json_text_answer(const std::string& text) {
  auto value = CommandJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return err(display(AppError(background_task_failed())));
  return value;
}

namespace {

// Call trees are as deep as the reader lets them be (lib/json_document.hpp).
void wipe_strings(nlohmann::json& v) noexcept {
  if (v.is_string()) {
    wipe_text(v.get_ref<std::string&>());
  } else if (v.is_structured()) {
    for (auto& child : v) wipe_strings(child);
  }
}

}  // namespace

void CallArgs::wipe() noexcept { wipe_strings(object); }

CallArgs& CallArgs::operator=(const CallArgs& other) {
  if (this != &other) {
    wipe();
    object = other.object;
    refused = other.refused;
  }
  return *this;
}

CallArgs& CallArgs::operator=(CallArgs&& other) noexcept {
  if (this != &other) {
    wipe();
    object = std::move(other.object);
    refused = std::move(other.refused);
  }
  return *this;
}

CommandResult run_command(const CommandSpec& spec, const CallArgs& args, CommandContext& ctx) {
  try {
    Args reader(spec.name, args);
    if (spec.state == StateUse::Read) {
      SessionBody body = spec.bind_session(reader);
      if (!reader.ok()) return err(reader.error());
      return with_connected_session(
          ctx.state, [&](const WorkspaceSession& session) { return body(session, ctx); });
    }
    PlainBody body = spec.bind_plain(reader);
    if (!reader.ok()) return err(reader.error());
    return body(ctx);
  } catch (...) {
    log_line(fmt::format("command {} ended with an unexpected exception", spec.name));
    return err(background_failure_text());
  }
}

bool Dispatcher::invoke_handler(std::string_view name, CallArgs args, Responder respond) {
  const CommandSpec* spec = registry_.find(name);
  if (spec == nullptr) return false;

  auto once = std::make_shared<OnceResponder>(std::move(respond));
  if (spec->runs == RunsOn::InPlace) {
    CommandContext ctx{state_, events_};
    once->answer(run_command(*spec, args, ctx));
    return true;
  }
  auto started =
      runtime_.spawn([spec, call_args = std::move(args), once, &state = state_, &events = events_] {
        CommandContext ctx{state, events};
        once->answer(run_command(*spec, call_args, ctx));
      });
  if (!started.ok()) once->answer(err(background_failure_text()));
  return true;
}

void Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) {
  if (registry_.find(name) == nullptr) {
    OnceResponder(std::move(respond)).answer(err(unknown_command_text(name)));
    return;
  }
  invoke_handler(name, std::move(args), std::move(respond));
}

}  // namespace tavilund
