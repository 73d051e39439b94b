/*
 * Carries a call from its name to its one answer. invoke_handler() finds the spec, wraps the
 * responder in a OnceResponder and has run_command() do the work, at once for InPlace or inside a
 * spawned task. run_command() binds the arguments and runs the body, inside with_connected_session
 * for StateUse::Read. dispatch() adds the answer for unknown names.
 */
#include "commands/dispatcher.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "lib/log.hpp"

namespace tavilund {
namespace {

// Hands a call's answer to its responder once; a second answer is dropped.
class OnceResponder {
 public:
  explicit OnceResponder(Responder respond) : respond_(std::move(respond)) {}

  void answer(CommandResult result) {
    // exchange() returns the old value, so of two threads answering together only one goes on. The
    // flag is set before the call, so a responder that throws is not called again.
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

}  // namespace

CommandResult run_command(const CommandSpec& spec, const CallArgs& args, CommandContext& ctx) {
  try {
    Args reader(spec.name, args);
    if (spec.state == StateUse::Read) {
      SessionBody body = spec.bind_session(reader);
      // Checked before the session is asked for, so an unreadable argument answers invalid_call
      // even when no workspace is connected.
      if (!reader.ok()) return err(invalid_call(reader.error()));
      return with_connected_session(
          ctx.state, [&](const WorkspaceSession& session) { return body(session, ctx); });
    }
    PlainBody body = spec.bind_plain(reader);
    if (!reader.ok()) return err(invalid_call(reader.error()));
    return body(ctx);
  } catch (...) {
    log_line(fmt::format("command {} ended with an unexpected exception", spec.name));
    return err(background_failure());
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
  // The task may outlive this call, so it owns the arguments and shares the responder. It captures
  // state_ and events_ themselves rather than `this`, so it does not need the Dispatcher to live
  // on.
  auto started =
      runtime_.spawn([spec, call_args = std::move(args), once, &state = state_, &events = events_] {
        CommandContext ctx{state, events};
        once->answer(run_command(*spec, call_args, ctx));
      });
  if (!started.ok()) once->answer(err(background_failure()));
  return true;
}

void Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) {
  // The lookup comes first because invoke_handler takes the responder by value: after it returned
  // false, the moved responder could no longer be used to answer.
  if (registry_.find(name) == nullptr) {
    OnceResponder(std::move(respond)).answer(err(invalid_call(unknown_command_text(name))));
    return;
  }
  invoke_handler(name, std::move(args), std::move(respond));
}

}  // namespace tavilund
