#include "support/rgw.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/log.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/s3_helper.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kRegion = "us-east-1";
constexpr const char* kAccessKey = "TAVILUNDRGWTESTKEY01";
constexpr const char* kSecretKey = "tavilund-rgw-test-secret-0123456789abcdef";
// Generous: the gateway needs about 12 s on an idle machine.
constexpr auto kStartTimeout = seconds(180);

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The shared tools folder: $TAVILUND_SHARED_DIR/tools, else shared/ beside
// the source tree ($TAVILUND_SOURCE_DIR, or where this file was compiled).
fs::path tools_dir() {
  if (auto shared = env_or_empty("TAVILUND_SHARED_DIR"); !shared.empty())
    return fs::path(shared) / "tools";
  fs::path source = env_or_empty("TAVILUND_SOURCE_DIR");
  if (source.empty()) source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  return source.parent_path() / "shared" / "tools";
}

// A port for the gateway whose monitor port (+10) is free as well.
int gateway_port() {
  for (int i = 0; i < 50; ++i) {
    const int port = free_port();
    if (port + 10 < 65536 && port_is_free(port + 10)) return port;
  }
  return free_port();
}

}  // namespace

struct CephRgw::State {
  pid_t owner = ::getpid();
  TempDir dir{"tavilund-rgw"};
  std::string daemons_dir;  // removed by the stop tool
  std::string stop_tool;
  bool daemons_started = false;
  std::optional<S3Helper> helper;
  std::string endpoint;
  S3Account account{kAccessKey, kSecretKey};
  std::string reason;  // why it did not start
  std::atomic<unsigned> buckets{0};

  Status<std::string> start();
  void stop_daemons();
};

Status<std::string> CephRgw::State::start() {
  if (env_or_empty("TAVILUND_RGW") == "0") return err(std::string("disabled by TAVILUND_RGW=0"));
  for (const char* program : {"radosgw", "ceph-mon", "ceph-osd", "ceph", "radosgw-admin",
                              "ceph-authtool", "monmaptool", "curl"}) {
    if (!find_executable(program))
      return err(std::string(program) +
                 " is missing (Debian packages radosgw ceph-mon ceph-osd ceph-common)");
  }
  const fs::path tools = tools_dir();
  const std::string start_tool = (tools / "ceph-rgw-start").string();
  stop_tool = (tools / "ceph-rgw-stop").string();
  if (!find_executable(start_tool) || !find_executable(stop_tool))
    return err("the gateway tools are missing in " + tools.string() + " (set TAVILUND_SHARED_DIR)");

  daemons_dir = (dir / "ceph").string();
  const int port = gateway_port();
  const std::string log_path = (dir / "start.log").string();
  SpawnOptions o;
  o.argv = {start_tool, daemons_dir, std::to_string(port), kAccessKey, kSecretKey};
  o.log_path = log_path;
  daemons_started = true;  // from here on, a failure still runs the stop tool
  auto ran = run_process(o, kStartTimeout);
  if (!ran) return err(ran.error() + ": " + file_tail(log_path));
  if (ran->exit_status != 0)
    return err("ceph-rgw-start failed (" + std::to_string(ran->exit_status) +
               "): " + file_tail(log_path) + ran->output);
  endpoint = "http://127.0.0.1:" + std::to_string(port);

  const nlohmann::json on_eof = {stop_tool, daemons_dir};
  TAVI_TRY(S3Helper h, S3Helper::spawn(endpoint, kRegion,
                                       {"--access-key", kAccessKey, "--secret-key", kSecretKey,
                                        "--on-eof", on_eof.dump()},
                                       (dir / "helper.log").string()));
  helper.emplace(std::move(h));
  return helper->wait_ready(seconds(60));
}

void CephRgw::State::stop_daemons() {
  if (!daemons_started) return;
  daemons_started = false;
  SpawnOptions o;
  o.argv = {stop_tool, daemons_dir};
  if (auto ran = run_process(o, seconds(60)); !ran || ran->exit_status != 0)
    log_line("rgw fixture: ceph-rgw-stop did not finish cleanly");
}

CephRgw::CephRgw() : state_(std::make_unique<State>()) {}

CephRgw::~CephRgw() {
  if (::getpid() != state_->owner) {
    // A forked copy of the test process leaves the gateway to the original.
    if (state_->helper) state_->helper->forget();
    state_->daemons_started = false;
    state_->dir.forget();
    return;
  }
  if (state_->helper) state_->helper->stop();
  state_->stop_daemons();
}

CephRgw& CephRgw::instance() {
  static CephRgw rgw;
  return rgw;
}

bool CephRgw::start_once() {
  static const bool started = [] {
    State& s = *instance().state_;
    if (auto ok = s.start(); !ok) {
      s.reason = ok.error();
      log_line("rgw fixture: Ceph RGW is not available: " + s.reason);
      if (s.helper) s.helper->stop();
      s.helper.reset();
      s.stop_daemons();
      return false;
    }
    return true;
  }();
  return started;
}

CephRgw* CephRgw::shared() {
  if (start_once()) return &instance();
  if (env_or_empty("TAVILUND_RGW") == "1")
    ADD_FAILURE() << "TAVILUND_RGW=1 requires Ceph RGW: " << instance().state_->reason;
  return nullptr;
}

std::string CephRgw::unavailable_reason() {
  return start_once() ? "" : "Ceph RGW is not available: " + instance().state_->reason;
}

const std::string& CephRgw::endpoint() const { return state_->endpoint; }
std::string CephRgw::region() const { return kRegion; }
const S3Account& CephRgw::account() const { return state_->account; }

std::string CephRgw::create_bucket() {
  const std::string name = "tavilund-" + std::to_string(::getpid()) + "-" +
                           std::to_string(state_->buckets.fetch_add(1) + 1);
  if (auto made = state_->helper->create_bucket(name); !made) {
    ADD_FAILURE() << "rgw fixture: cannot create bucket " << name << ": " << made.error();
  }
  return name;
}

}  // namespace tavilund::testing
