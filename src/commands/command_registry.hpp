// The command table's parts: a command registers its name, where it runs,
// what it does with AppState, and a binder. The binder reads the arguments
// through Args (commands/args.hpp) and returns the body; the dispatcher runs
// the body only when every argument could be read, so the arguments are
// always read before AppState is touched:
//
//   registry.add_read("move_file", [](Args& args) {
//     auto file_id = args.get<std::string>("fileId");
//     auto folder = args.get<std::string>("newFolder");
//     return [=](const WorkspaceSession& session, CommandContext& ctx) -> CommandResult {
//       return to_answer(move_file(session.view(), file_id, folder));
//     };
//   });
//
//   add_read     a task that runs under the AppState read lock; while no workspace
//                is connected it answers kNotConnectedText (kind not_connected)
//                and the body does not run;
//   add_write    a task whose body gets AppState (ctx.state) and takes the write
//                lock itself, where its steps say (setup_bucket only after its
//                bucket work, disconnect at once);
//   add_task     a task that does not use AppState;
//   add_in_place runs on the calling thread (the shell's main thread) before
//                invoke_handler returns; does not use AppState.
//
// Every command the page calls is described, with the keys its binder reads
// and the kinds of error it answers, in src/commands/command_contract.json; tests/commands holds
// the table to it and the page's api.ts is typed from it (tools/contract/ui_contract.py).
//
// Thread-safety: a CommandRegistry is filled before the dispatcher starts and is
// only read afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "commands/command_answer.hpp"
#include "commands/event_sink.hpp"
#include "session/app_state.hpp"

namespace tavilund {

enum class RunsOn { InPlace, Task };
enum class StateUse { None, Read, Write };

// What a command body may use besides its arguments.
struct CommandContext {
  AppState& state;
  EventSink& events;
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
  // (The value-parameter check misses the move of `name` into a call whose
  // other argument depends on Binder.)
  // NOLINTBEGIN(performance-unnecessary-value-param)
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
  // NOLINTEND(performance-unnecessary-value-param)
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

}  // namespace tavilund
