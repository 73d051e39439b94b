// Ending and restarting the program. Both first let the facilities finish
// (the window state is written), then:
//
//   request_exit(status)  leaves the main loop; run() ends the process with
//                         `status`
//   restart()             replaces the process with a fresh start of the
//                         program file (after an update: the new one at the
//                         same path) with the same arguments; returns only
//                         when that fails, with the reason
//
//   plugin:process|restart  {}: restarts; answers only a failure
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <string>

#include "lib/result.hpp"
#include "shell/bridge.hpp"

namespace tavilund {

class ProcessControl {
 public:
  explicit ProcessControl(std::function<void()> before_exit)
      : before_exit_(std::move(before_exit)) {}

  void request_exit(int status);
  // The status asked for by the last request_exit (0 when none).
  int exit_status() const { return status_; }
  Status<std::string> restart();

 private:
  std::function<void()> before_exit_;
  int status_ = 0;
};

void register_process_facility(FacilityTable& table, ProcessControl& control);

}  // namespace tavilund
