/*
 * Runs `work` as a runtime task and passes its one result on to the responder.
 */
#include "shell/facility_task.hpp"

#include <memory>
#include <string>
#include <utility>

namespace tavilund {

bool answer_on_task(TaskRuntime& runtime, Responder respond, std::function<CommandResult()> work) {
  // Shared because the lambda is handed to spawn, yet a failed start must still answer through the
  // same responder.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  auto started = runtime.spawn([shared_respond, work = std::move(work)] {
    CommandResult result = err(background_failure());
    try {
      result = work();
    } catch (...) {
    }
    (*shared_respond)(std::move(result));
  });
  if (started.ok()) return true;
  (*shared_respond)(err(CommandError(ErrorKind::Internal, display(started.error()))));
  return false;
}

}  // namespace tavilund
