// The command dispatcher: matches a call from the user interface by name, reads
// its arguments, and runs the command in place or as a task, answering the call
// exactly once with the JSON of the result or one error text.
//
// A command registers its name, where it runs, what it does with AppState, and
// a binder. The binder reads the arguments through Args and returns the body;
// the dispatcher runs the body only when every argument could be read, so the
// arguments are always read before AppState is touched:
//
//   registry.add_read("move_file", [](Args& args) {
//     auto file_id = args.get<std::string>("fileId");
//     auto folder = args.get<std::string>("newFolder");
//     return [=](const WorkspaceSession& session, CommandContext& ctx) -> CommandResult {
//       return to_answer(move_file(view_of(session), file_id, folder));
//     };
//   });
//
//   add_read     a task that runs under the AppState read lock; while no workspace
//                is connected it answers kNotConnectedText and the body does not run;
//   add_write    a task whose body gets AppState (ctx.state) and takes the write
//                lock itself, where its steps say (setup_bucket only after its
//                bucket work, disconnect at once);
//   add_task     a task that does not use AppState;
//   add_in_place runs on the calling thread (the shell's main thread) before
//                invoke_handler returns; does not use AppState.
//
// Arguments: Args::get<T>(key) reads the key's value with T's codec from
// lib/json_reader.hpp (std::string, bool, integers, std::optional<T>, vectors,
// records with their own codec via get(key, codec)). A missing key fails with
// "command NAME missing required key KEY"; a value of the wrong type with the
// reader's reason; both as "invalid args `KEY` for command `NAME`: REASON". For
// a std::optional<T> a missing key or null is none. Only the first failure is
// kept; later reads then return default values and the body never runs.
//
// Thread-safety: a CommandRegistry is filled before the dispatcher starts and is
// only read afterwards. invoke_handler may be called from any thread. The
// registry, the AppState, the EventSink and the TaskRuntime passed to a
// Dispatcher must outlive every task it spawned (wait for the runtime's
// wait_all() before destroying them).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/event_sink.hpp"
#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "lib/task_runtime.hpp"

namespace tavilund {

// A command's outcome: its result as JSON (null for none), or one error text.
// The JSON keeps its keys in insertion order: records are answered with the
// key order they are stored and documented with.
using CommandJson = nlohmann::ordered_json;
using CommandResult = Result<CommandJson, std::string>;

// Receives a call's answer; the dispatcher calls it exactly once for every
// call whose name it knew, on the thread that ran the command.
using Responder = std::function<void(CommandResult)>;

// "Command " + name + " not found": the rejection of a call whose name no
// command has.
std::string unknown_command_text(std::string_view name);
// "invalid args `KEY` for command `NAME`: REASON"
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view reason);
// "command NAME missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);

// A command's result as an answer: the value as JSON (Unit: null), or the
// error's display text (a std::string error passes unchanged).
template <typename T, typename E>
CommandResult to_answer(Result<T, E> r) {
  if (!r.ok()) {
    if constexpr (std::is_same_v<E, std::string>) {
      return err(std::move(r).error());
    } else {
      return err(display(r.error()));
    }
  }
  if constexpr (std::is_same_v<T, Unit>) {
    return CommandJson(nullptr);
  } else {
    return CommandJson(std::move(r).value());
  }
}

// An answer from JSON text an operation wrote itself, keeping its key order.
// Text that does not parse (never expected: our writers emit valid JSON)
// answers "IO error: background task failed".
CommandResult json_text_answer(const std::string& text);

enum class RunsOn { InPlace, Task };
enum class StateUse { None, Read, Write };

// What a command body may use besides its arguments.
struct CommandContext {
  AppState& state;
  EventSink& events;
};

namespace detail {
template <typename X>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {};
}  // namespace detail

// A call's arguments: the argument object, and the refusals of arguments whose
// value the channel could not take as sent: an argument key given twice, or a
// key repeated somewhere inside its value. Reading such an argument fails with
// its reason ("duplicate field `bucket`"); an argument that the command does
// not read is ignored like any unknown key.
//
// Arguments may be secrets (a passphrase, a secret key): every string value
// in the tree (not the keys, which are names) is wiped when the CallArgs goes
// or is assigned over, in every copy (a task's body holds one); a move leaves
// nothing behind.
struct CallArgs {
  CallArgs(nlohmann::json args = nlohmann::json::object(),  // NOLINT: implicit on purpose
           std::map<std::string, std::string, std::less<>> refused_args = {})
      : object(std::move(args)), refused(std::move(refused_args)) {}
  CallArgs(const nlohmann::ordered_json& args)  // NOLINT: implicit on purpose
      : object(args) {}
  ~CallArgs() { wipe(); }
  CallArgs(const CallArgs&) = default;
  CallArgs(CallArgs&&) noexcept = default;  // the source is left null
  CallArgs& operator=(const CallArgs& other);
  CallArgs& operator=(CallArgs&& other) noexcept;

  // Overwrites every string value in `object` with zeros and empties it.
  void wipe() noexcept;

  nlohmann::json object;
  std::map<std::string, std::string, std::less<>> refused;  // key -> reason
};

// Reads a call's arguments by key, keeping the first failure.
class Args {
 public:
  // `args` must outlive the Args; a value that is not an object has no keys.
  Args(std::string_view command, const CallArgs& args)
      : command_(command), object_(args.object), refused_(args.refused) {}

  // The argument `key` read with T's default codec. Returns the value, or T{}
  // after recording the failure (also when an earlier read failed).
  template <typename T>
  requires json::HasDefaultCodec<T> T get(std::string_view key) {
    return get(key, json::CodecFor<T>::get());
  }

  // The argument `key` read with `codec` (e.g. a record's Record<T>).
  template <json::CodecType C>
  typename C::value_type get(std::string_view key, const C& codec) {
    using V = typename C::value_type;
    static_assert(std::is_default_constructible_v<V>);
    if (error_) return V{};
    if (auto refusal = refused_.find(key); refusal != refused_.end()) {
      fail(key, refusal->second);
      return V{};
    }
    const nlohmann::json* value = find(key);
    if (value == nullptr) {
      if constexpr (detail::IsOptional<V>::value) {
        return V{};
      } else {
        fail(key, missing_key_reason(command_, key));
        return V{};
      }
    }
    auto r = json::read_arg(*value, codec);
    if (!r.ok()) {
      fail(key, std::move(r).error());
      return V{};
    }
    return std::move(r).value();
  }

  bool ok() const { return !error_.has_value(); }
  // The full argument error text of the first failure; only when !ok().
  const std::string& error() const { return *error_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  void fail(std::string_view key, std::string reason);

  std::string command_;
  const nlohmann::json& object_;
  const std::map<std::string, std::string, std::less<>>& refused_;
  std::optional<std::string> error_;
};

// The body of a command that does not run against a session.
using PlainBody = std::function<CommandResult(CommandContext&)>;
// The body of a command that runs under the read lock.
using SessionBody = std::function<CommandResult(const WorkspaceSession&, CommandContext&)>;

// One command of the table.
struct CommandSpec {
  std::string name;
  RunsOn runs = RunsOn::Task;
  StateUse state = StateUse::None;
  std::function<PlainBody(Args&)> bind_plain;      // for StateUse None and Write
  std::function<SessionBody(Args&)> bind_session;  // for StateUse Read
};

class CommandRegistry {
 public:
  // Each adds one command; its binder returns a callable that converts to
  // the body type. A name registered twice is a bug: the first one stays.
  template <typename Binder>
  void add_in_place(std::string name, Binder binder) {
    add(std::move(name), RunsOn::InPlace, StateUse::None, plain(std::move(binder)));
  }
  template <typename Binder>
  void add_task(std::string name, Binder binder) {
    add(std::move(name), RunsOn::Task, StateUse::None, plain(std::move(binder)));
  }
  template <typename Binder>
  void add_write(std::string name, Binder binder) {
    add(std::move(name), RunsOn::Task, StateUse::Write, plain(std::move(binder)));
  }
  template <typename Binder>
  void add_read(std::string name, Binder binder) {
    CommandSpec spec;
    spec.name = std::move(name);
    spec.runs = RunsOn::Task;
    spec.state = StateUse::Read;
    spec.bind_session = [b = std::move(binder)](Args& args) -> SessionBody { return b(args); };
    insert(std::move(spec));
  }

  // The command named exactly `name` (whole name, byte for byte), or nullptr.
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  template <typename Binder>
  static std::function<PlainBody(Args&)> plain(Binder binder) {
    return [b = std::move(binder)](Args& args) -> PlainBody { return b(args); };
  }
  void add(std::string name, RunsOn runs, StateUse state, std::function<PlainBody(Args&)> bind);
  void insert(CommandSpec spec);

  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// Reads the arguments and runs the command on the calling thread, following
// its StateUse (the read-lock discipline for Read). Returns the answer. Never
// throws: a body that throws answers "IO error: background task failed".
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
