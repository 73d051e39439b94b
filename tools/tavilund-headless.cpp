// tavilund-headless: the command dispatcher without any GUI, for scripting
// and integration tests. One JSON object per line:
//
//   stdin   {"id": <number>, "cmd": "<command>", "args": {...}}
//   stdout  {"id": <same>, "ok": <result>} or
//           {"id": <same>, "err": "<text>", "kind": "<kind>", "fields": {...}}
//           (the display text, the error's kind and its fields as
//           commands/command_error.hpp describes them), in the order
//           commands finish; events as {"event": "<name>", "payload": <payload>}
//   stderr  "[tavilund] " diagnostics
//
// The id is echoed exactly as it was written (8e0 stays 8e0, 2^64 stays
// 18446744073709551616), without the white space around it.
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
// logged; such an answer is kind invalid_call.
//
// Secrets (a set-up call carries the passphrase and the secret key): a line
// is read into a buffer of the host's own and zeroed there once the next line
// is asked for (lib/line_reader.hpp; no stdio buffer holds it). The call's
// strings are copied into its argument tree, which is wiped when the call is
// done with it (commands/dispatcher.hpp), and the reader's own buffers are as
// lib/json_reader.hpp says. After a set-up and a listing no whole copy of the
// passphrase is left in the process, and the secret key only where the
// storage client keeps it to sign with. What the code cannot reach:
//   - nlohmann's lexer keeps the raw bytes of the token it reads in a buffer
//     of its own, freed unwiped: pieces of the longest string tokens of a
//     line (what later, shorter tokens did not overwrite) stay in freed heap
//     memory until it is reused;
//   - the dynamic linker binds symbols lazily unless told otherwise, saving
//     the vector registers on the stack at each first call (pieces of text
//     just copied, a secret key's among them, have been seen there): the
//     project's binaries link with immediate binding (-z now), which ends
//     that for their own calls, while a library that binds lazily among its
//     own calls may still leave such pieces;
//   - the kernel's pipe buffer is not this process's memory.
// Answers are not treated as secrets: a command that answers with one
// (load_saved_passphrase, load_saved_config) leaves its answer's copies.
//
// Thread-safety: answers and events are written whole, one line each, under
// one mutex.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/call_text.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/event_sink.hpp"
#include "lib/allocator_tuning.hpp"
#include "lib/json_writer.hpp"
#include "lib/line_reader.hpp"
#include "lib/log.hpp"
#include "lib/task_runtime.hpp"
#include "session/app_state.hpp"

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
    emit_json(name, json::write(payload));
  }
  void emit_json(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::append_escaped(line, name);
    line += ",\"payload\":";
    line += payload_json;
    line += "}";
    out_.write(line);
  }

 private:
  LineWriter& out_;
};

// `id` is the request's id as it was written, or "null".
std::string answer_line(std::string_view id, const CommandResult& result) {
  std::string line = "{\"id\":";
  line += id;
  if (result.ok()) {
    line += ",\"ok\":";
    result->append_to(line);
  } else {
    line += ",\"err\":";
    json::append_escaped(line, result.error().text);
    append_kind_and_fields(line, result.error());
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

  constexpr std::string_view kNoId = "null";
  LineReader lines(STDIN_FILENO);
  while (auto line = lines.next()) {
    if (line->find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto call = read_call_text(*line);
    if (!call.ok()) {
      out.write(answer_line(kNoId, err(invalid_call("invalid request: " + call.error().reason))));
      continue;
    }
    const nlohmann::json& request = call->message;
    if (auto found = request.find("id"); found == request.end() || !found->is_number()) {
      out.write(answer_line(kNoId, err(invalid_call("invalid request: expected an object with a "
                                                    "numeric \"id\""))));
      continue;
    }
    std::string id = std::move(call->id_text);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      out.write(answer_line(id, err(invalid_call("invalid request: \"cmd\" must be a string"))));
      continue;
    }
    const std::string name = cmd->get<std::string>();
    dispatcher.dispatch(
        name, std::move(call->args),
        [&out, id = std::move(id)](CommandResult result) { out.write(answer_line(id, result)); });
  }
  runtime.wait_all();
  return 0;
}

}  // namespace
}  // namespace tavilund

int main() {
  tavilund::tune_allocator();
  try {
    return tavilund::run_host();
  } catch (...) {
    tavilund::log_line("headless host stopped by an unexpected failure");
    return 1;
  }
}
