// tavilund-headless: the command dispatcher without any GUI, for scripting
// and integration tests. One JSON object per line:
//
//   stdin   {"id": <number>, "cmd": "<command>", "args": {...}}
//   stdout  {"id": <same>, "ok": <result>} or {"id": <same>, "err": "<text>"},
//           in the order commands finish; events as
//           {"event": "<name>", "payload": <payload>}
//   stderr  "[tavilund] " diagnostics
//
// The settings, consent and credential locations come from the environment,
// as for the app (HOME, XDG_CONFIG_HOME, the session bus), so two hosts with
// two HOMEs are two members. The in-place commands run on the reading thread.
// At end of input the host waits until every running command has answered,
// then exits 0. Each line is read with the project's reader: nesting is
// limited and no object may repeat a key (a repeat inside an argument is that
// argument's refusal, "invalid args `params` for command `setup_bucket`:
// duplicate field `bucket`"). A line that is not a request is answered with an
// "err" (its "id" when it has a usable one, else null) and never echoed or
// logged.
//
// Thread-safety: answers and events are written whole, one line each, under
// one mutex.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/call_text.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/event_sink.hpp"
#include "lib/json_writer.hpp"
#include "lib/log.hpp"
#include "lib/task_runtime.hpp"

namespace tavilund {
namespace {

class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class StdoutEvents final : public EventSink {
 public:
  explicit StdoutEvents(LineWriter& out) : out_(out) {}
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::string line = "{\"event\":";
    json::append_escaped(line, name);
    line += ",\"payload\":" + json::write(payload) + "}";
    out_.write(line);
  }

 private:
  LineWriter& out_;
};

std::string answer_line(const nlohmann::json& id, const CommandResult& result) {
  std::string line = "{\"id\":" + json::write(id);
  if (result.ok()) {
    line += ",\"ok\":" + json::write(result.value());
  } else {
    line += ",\"err\":";
    json::append_escaped(line, result.error());
  }
  line += "}";
  return line;
}

int run_host() {
  std::signal(SIGPIPE, SIG_IGN);
  CommandRegistry registry;
  register_all_commands(registry);
  AppState state;
  LineWriter out;
  StdoutEvents events(out);
  TaskRuntime runtime;
  Dispatcher dispatcher(registry, state, events, runtime);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = read_call_text_and_wipe(line);
    if (!call.ok()) {
      out.write(answer_line(nullptr, err("invalid request: " + call.error())));
      continue;
    }
    const nlohmann::json& request = call->message;
    nlohmann::json id = nullptr;
    if (auto found = request.find("id"); found != request.end() && found->is_number()) id = *found;
    if (id.is_null()) {
      out.write(answer_line(nullptr, err(std::string("invalid request: expected an object with a "
                                                     "numeric \"id\""))));
      continue;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      out.write(answer_line(id, err(std::string("invalid request: \"cmd\" must be a string"))));
      continue;
    }
    const std::string name = cmd->get<std::string>();
    dispatcher.dispatch(name, std::move(call->args),
                        [&out, id](CommandResult result) { out.write(answer_line(id, result)); });
  }
  runtime.wait_all();
  return 0;
}

}  // namespace
}  // namespace tavilund

int main() {
  try {
    return tavilund::run_host();
  } catch (...) {
    tavilund::log_line("headless host stopped by an unexpected failure");
    return 1;
  }
}
