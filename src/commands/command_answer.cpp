#include "commands/command_answer.hpp"

#include "lib/task_runtime.hpp"

namespace tavilund {

CommandResult json_text_answer(const std::string& text) {
  auto value = CommandJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return err(display(AppError(background_task_failed())));
  return value;
}

}  // namespace tavilund
