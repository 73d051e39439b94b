// The command dispatcher: matches a call from the user interface by name, reads
// its arguments, and runs the command in place or as a task, answering the call
// exactly once with the JSON of the result or one error (its text, kind and
// fields: an unknown name or an unreadable argument is kind invalid_call, a
// workspace command without a workspace not_connected). The commands
// come from a CommandRegistry (commands/command_registry.hpp).
//
// Thread-safety: invoke_handler may be called from any thread. The registry,
// the AppState, the EventSink and the TaskRuntime passed to a Dispatcher must
// outlive every task it spawned (wait for the runtime's wait_all() before
// destroying them).
#pragma once

#include <functional>
#include <string_view>

#include "commands/call_args.hpp"
#include "commands/call_errors.hpp"
#include "commands/command_answer.hpp"
#include "commands/command_registry.hpp"
#include "lib/task_runtime.hpp"

namespace tavilund {

// Receives a call's answer; the dispatcher calls it exactly once for every
// call whose name it knew, on the thread that ran the command.
using Responder = std::function<void(CommandResult)>;

// Reads the arguments and runs the command on the calling thread, following
// its StateUse (the read-lock discipline for Read). Returns the answer. Never
// throws: a body that throws answers "IO error: background task failed"
// (kind internal).
CommandResult run_command(const CommandSpec& spec, const CallArgs& args, CommandContext& ctx);

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, AppState& state, EventSink& events,
             TaskRuntime& runtime)
      : registry_(registry), state_(state), events_(events), runtime_(runtime) {}

  // Returns false, without calling `respond`, when no command has the name;
  // the shell then rejects the call with unknown_command_text(name).
  // Otherwise returns true: an in-place command has answered by then; any
  // other command's task has been started (or, when no thread could be
  // started, the call has been answered with "IO error: background task
  // failed"). Answers arrive in the order in which the tasks end.
  bool invoke_handler(std::string_view name, CallArgs args, Responder respond);

  // invoke_handler(), answering an unknown name with unknown_command_text(),
  // so that every call is answered exactly once.
  void dispatch(std::string_view name, CallArgs args, Responder respond);

 private:
  const CommandRegistry& registry_;
  AppState& state_;
  EventSink& events_;
  TaskRuntime& runtime_;
};

}  // namespace tavilund
