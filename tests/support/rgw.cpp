/*
 * Runs one gateway per process behind a function-local static, with ToolService doing the starting
 * and the bucket work. Both shared() and unavailable_reason() go through start_once(), so
 * whichever comes first pays for the start and later calls reuse its result. The reason is written
 * during that first start and only read afterwards.
 */
#include "support/rgw.hpp"

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "support/free_port.hpp"
#include "support/tool_service.hpp"

namespace tavilund::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kRegion = "us-east-1";
constexpr const char* kAccessKey = "TAVILUNDRGWTESTKEY01";
constexpr const char* kSecretKey = "tavilund-rgw-test-secret-0123456789abcdef";
// Generous: the gateway needs about 12 s on an idle machine.
constexpr auto kStartTimeout = seconds(180);

// A port for the gateway whose monitor port (+10) is free as well.
int gateway_port() {
  // A port such as 65530 is passed over because 65540 is out of range. After 50 failed tries any
  // free port is returned, with its neighbour unchecked.
  for (int i = 0; i < 50; ++i) {
    const int port = free_port();
    if (port + 10 < 65536 && port_is_free(port + 10)) return port;
  }
  return free_port();
}

}  // namespace

struct CephRgw::State {
  ToolService service{"tavilund-rgw"};
  std::string reason;  // why it did not start
};

CephRgw::CephRgw() : state_(std::make_unique<State>()) {}

CephRgw::~CephRgw() = default;

CephRgw& CephRgw::instance() {
  static CephRgw rgw;
  return rgw;
}

bool CephRgw::start_once() {
  // The lambda runs once per process, and threads arriving meanwhile wait for it. A failed start
  // is therefore final: later calls return false at once.
  static const bool started = [] {
    State& s = *instance().state_;
    const std::string port = std::to_string(gateway_port());
    ToolService::Launch launch{
        "Ceph RGW",
        "TAVILUND_RGW",
        {"radosgw", "ceph-mon", "ceph-osd", "ceph", "radosgw-admin", "ceph-authtool", "monmaptool",
         "curl"},
        "radosgw ceph-mon ceph-osd ceph-common",
        "ceph-rgw-start",
        "ceph-rgw-stop",
        {port, kAccessKey, kSecretKey},
        {},
        "http://127.0.0.1:" + port,
        kRegion,
        S3Account{kAccessKey, kSecretKey},
        kStartTimeout,
    };
    if (auto ok = s.service.start(launch); !ok) {
      s.reason = ok.error();
      log_line("rgw fixture: Ceph RGW is not available: " + s.reason);
      return false;
    }
    return true;
  }();
  return started;
}

CephRgw* CephRgw::shared() {
  if (start_once()) return &instance();
  // This check is outside the one-time start, so every test that asks for a required gateway
  // fails, not just the first.
  if (env_or_empty("TAVILUND_RGW") == "1")
    ADD_FAILURE() << "TAVILUND_RGW=1 requires Ceph RGW: " << instance().state_->reason;
  return nullptr;
}

std::string CephRgw::unavailable_reason() {
  return start_once() ? "" : "Ceph RGW is not available: " + instance().state_->reason;
}

const std::string& CephRgw::endpoint() const { return state_->service.endpoint(); }
std::string CephRgw::region() const { return kRegion; }
const S3Account& CephRgw::account() const { return state_->service.account(); }

std::string CephRgw::create_bucket() { return state_->service.create_bucket("rgw"); }

}  // namespace tavilund::testing
