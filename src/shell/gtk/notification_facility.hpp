// The notification facility: desktop notifications through libnotify.
//
//   plugin:notification|is_permission_granted  true (the desktop asks no permission)
//   plugin:notification|request_permission     "granted"
//   plugin:notification|notify {options: {title, body}}: null, always. The
//                              body is shown as plain text (escaped where the
//                              notification server reads markup); showing
//                              happens on a task, and a failure (no server, a
//                              refused call) is only logged.
//
// Thread-safety: register on the main thread before calls arrive; `runtime`
// must outlive the table.
#pragma once

#include "lib/task_runtime.hpp"
#include "shell/bridge.hpp"

namespace tavilund {

void register_notification_facility(FacilityTable& table, TaskRuntime& runtime,
                                    const std::string& app_name);

}  // namespace tavilund
