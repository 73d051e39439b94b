/*
 * Runs an external S3 service through a pair of start and stop tools, and talks to it through a
 * helper process. start() checks the switch, the programs and the tools, runs the start tool, then
 * spawns the helper and waits for it; a failure after the tool was launched goes through stop().
 * The started_ flag and the optional helper_ record what there is to undo, so stop() can be called
 * at any stage.
 */
#include "support/tool_service.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/log.hpp"
#include "support/process.hpp"

namespace tavilund::testing {

namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string shared_tools_dir() {
  if (auto shared = env_or_empty("TAVILUND_SHARED_DIR"); !shared.empty())
    return (fs::path(shared) / "tools").string();
  fs::path source = env_or_empty("TAVILUND_SOURCE_DIR");
  // Three steps up from tests/support/tool_service.cpp give the source root; shared/tools is then
  // looked for beside that root.
  if (source.empty()) source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return (source.parent_path() / "shared" / "tools").string();
}

ToolService::ToolService(std::string_view dir_prefix) : owner_(::getpid()), dir_(dir_prefix) {}

ToolService::~ToolService() {
  // A fork copies this object but not its ownership: the pid differs there, so the copy drops its
  // handles without stopping the service or removing the folder.
  if (::getpid() != owner_) {
    // A forked copy of the test process leaves the service to the original.
    if (helper_) helper_->forget();
    started_ = false;
    dir_.forget();
    return;
  }
  stop();
}

Status<std::string> ToolService::start(const Launch& launch) {
  // Kept because stop_service() needs the stop tool's name and arguments later, and the accessors
  // read from it.
  launch_ = launch;
  if (env_or_empty(launch.switch_variable.c_str()) == "0") {
    return err("disabled by " + launch.switch_variable + "=0");
  }
  for (const std::string& program : launch.programs) {
    if (!find_executable(program))
      return err(program + " is missing (Debian packages " + launch.packages + ")");
  }
  const fs::path tools = shared_tools_dir();
  const std::string start_tool = (tools / launch.start_tool).string();
  stop_tool_path_ = (tools / launch.stop_tool).string();
  if (!find_executable(start_tool) || !find_executable(stop_tool_path_))
    return err("the " + launch.what + " tools are missing in " + tools.string() +
               " (set TAVILUND_SHARED_DIR)");

  service_dir_ = (dir_ / "service").string();
  // The log lies beside the service's folder, not in it, so its tail can still be read after the
  // stop tool has removed that folder.
  const std::string log_path = (dir_ / "start.log").string();
  SpawnOptions o;
  o.argv = {start_tool, service_dir_};
  o.argv.insert(o.argv.end(), launch.start_args.begin(), launch.start_args.end());
  o.log_path = log_path;
  started_ = true;  // from here on, a failure still runs the stop tool
  auto ran = run_process(o, launch.start_timeout);
  if (!ran) {
    stop();
    return err(ran.error() + ": " + file_tail(log_path));
  }
  if (ran->exit_status != 0) {
    stop();
    return err(launch.start_tool + " failed (" + std::to_string(ran->exit_status) +
               "): " + file_tail(log_path) + ran->output);
  }

  // The same command line that stop_service() runs, passed to the helper as a JSON array in one
  // argument.
  nlohmann::json on_eof = nlohmann::json::array({stop_tool_path_, service_dir_});
  for (const std::string& a : launch.stop_args) on_eof.push_back(a);
  auto helper = S3Helper::spawn(launch.endpoint, launch.region,
                                {"--access-key", launch.account.access_key, "--secret-key",
                                 launch.account.secret_key, "--on-eof", on_eof.dump()},
                                (dir_ / "helper.log").string());
  if (!helper) {
    stop();
    return err(helper.error());
  }
  // Stored before the wait, so that stop() also ends a helper that never became ready.
  helper_.emplace(std::move(helper).value());
  if (auto ready = helper_->wait_ready(std::chrono::seconds(60)); !ready) {
    stop();
    return ready;
  }
  return kOk;
}

void ToolService::stop() {
  if (helper_) helper_->stop();
  helper_.reset();
  stop_service();
}

void ToolService::stop_service() {
  if (!started_) return;
  // Cleared before the tool runs: a failed stop is logged once and not repeated by the destructor.
  started_ = false;
  SpawnOptions o;
  o.argv = {stop_tool_path_, service_dir_};
  o.argv.insert(o.argv.end(), launch_.stop_args.begin(), launch_.stop_args.end());
  if (auto ran = run_process(o, std::chrono::seconds(60)); !ran || ran->exit_status != 0)
    log_line("test fixture: " + launch_.stop_tool + " did not finish cleanly");
}

Status<std::string> ToolService::make_bucket(const std::string& name) {
  if (!helper_) return err(std::string("the service is not running"));
  return helper_->create_bucket(name);
}

std::string ToolService::create_bucket(std::string_view fixture) {
  // fetch_add returns the old count, hence the + 1: the first bucket of process 4321 is
  // tavilund-4321-1. The pid keeps test processes apart, the atomic counter keeps threads apart.
  const std::string name =
      "tavilund-" + std::to_string(::getpid()) + "-" + std::to_string(buckets_.fetch_add(1) + 1);
  if (auto made = make_bucket(name); !made) {
    ADD_FAILURE() << fixture << " fixture: cannot create bucket " << name << ": " << made.error();
  }
  return name;
}

}  // namespace tavilund::testing
