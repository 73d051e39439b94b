// ToolService: one throw-away S3 service that a start tool of the shared tools
// folder starts into a temporary folder of its own, for the fixtures of the
// real services (support/rgw.hpp, support/swift.hpp). The tools folder is
// $TAVILUND_SHARED_DIR/tools, else shared/tools beside the source tree
// ($TAVILUND_SOURCE_DIR, or where this file was compiled).
//
// The service is stopped by its stop tool (which ends the processes by the
// pids the start tool recorded) when the fixture stops it or goes; should the
// test process die first, the helper process (support/s3_helper.hpp) runs the
// stop tool once the process's end closes its input. A forked copy of the
// test process leaves the service to the original.
//
// Thread-safety: start() and stop() belong to the fixture that owns it, each
// called once; the accessors and create_bucket() may be used from any thread
// once start() succeeded.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "support/moto.hpp"  // S3Account
#include "support/s3_helper.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {

class ToolService {
 public:
  // How one service is started.
  struct Launch {
    std::string what;                   // "Ceph RGW", for messages
    std::string switch_variable;        // "TAVILUND_RGW": "0" disables the service
    std::vector<std::string> programs;  // each must be found on PATH
    std::string packages;               // the Debian packages that bring them
    std::string start_tool;             // file names in the shared tools folder
    std::string stop_tool;
    std::vector<std::string> start_args;  // after the service's folder
    std::vector<std::string> stop_args;   // after the service's folder
    std::string endpoint;                 // where the started service answers
    std::string region;
    S3Account account;
    std::chrono::seconds start_timeout;
  };

  // `dir_prefix` names the temporary folder ("tavilund-rgw").
  explicit ToolService(std::string_view dir_prefix);
  // stop(), in the process that started the service only.
  ~ToolService();
  ToolService(const ToolService&) = delete;
  ToolService& operator=(const ToolService&) = delete;

  // Starts the service and its helper and waits until the helper is ready.
  // Returns the reason when the service is disabled, a program or a tool is
  // missing, or it does not start (with the end of the tool's log); what
  // was started by then is stopped again.
  Status<std::string> start(const Launch& launch);
  // Stops the helper and the service (once; later calls do nothing).
  void stop();

  const std::string& endpoint() const { return launch_.endpoint; }
  const std::string& region() const { return launch_.region; }
  const S3Account& account() const { return launch_.account; }

  // A fresh bucket named "tavilund-PID-N". Returns its name; a failure to
  // create it fails the running test (ADD_FAILURE, with `fixture` in the
  // message).
  std::string create_bucket(std::string_view fixture);
  // Creates the bucket `name`. Returns the service's reason when it cannot.
  Status<std::string> make_bucket(const std::string& name);

 private:
  void stop_service();

  pid_t owner_;
  TempDir dir_;
  Launch launch_;
  std::string service_dir_;  // removed by the stop tool
  std::string stop_tool_path_;
  bool started_ = false;
  std::optional<S3Helper> helper_;
  std::atomic<unsigned> buckets_{0};
};

// The environment variable's value, "" when unset.
std::string env_or_empty(const char* name);

// The shared tools folder (see above).
std::string shared_tools_dir();

}  // namespace tavilund::testing
