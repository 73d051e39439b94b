#include "commands/command_answer.hpp"

#include <cassert>

#include "lib/json_writer.hpp"
#include "lib/worker_pool.hpp"

namespace tavilund {

void CommandAnswer::append_to(std::string& out) const {
  if (const auto* raw = std::get_if<RawJson>(&v_)) {
    // Our writers emit valid JSON; text that is not is a bug in one of them.
    assert(nlohmann::json::accept(raw->text));
    out += raw->text;
    return;
  }
  out += json::write(std::get<CommandJson>(v_));
}

std::string CommandAnswer::dump() const {
  std::string out;
  append_to(out);
  return out;
}

CommandJson CommandAnswer::to_json() const {
  if (const auto* raw = std::get_if<RawJson>(&v_)) {
    return CommandJson::parse(raw->text, nullptr, /*allow_exceptions=*/false);
  }
  return std::get<CommandJson>(v_);
}

CommandError background_failure() {
  return CommandError(ErrorKind::Internal, display(AppError(background_task_failed())));
}

}  // namespace tavilund
