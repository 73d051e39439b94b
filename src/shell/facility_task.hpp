// Facility commands whose work must not run on the caller's thread (network,
// waits): the work runs as a task of the runtime and its result answers the
// call once. A task that throws answers "IO error: background task failed";
// when no task can be started the call is answered with the runtime's error
// at once.
//
// Thread-safety: may be called from any thread; `runtime` must outlive the task.
#pragma once

#include <functional>

#include "commands/dispatcher.hpp"
#include "lib/task_runtime.hpp"

namespace tavilund {

// Returns whether the task was started.
bool answer_on_task(TaskRuntime& runtime, Responder respond, std::function<CommandResult()> work);

}  // namespace tavilund
