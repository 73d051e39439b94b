/*
 * Gives the test process one Swift service, started on first use. Both shared() and
 * unavailable_reason() go through start_once(), which runs State::start() once and keeps its
 * result for later callers. That start hands a Launch to ToolService and then creates buckets
 * until one succeeds. State holds the running service and, after a failure, the reason that both
 * callers report.
 */
#include "support/swift.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "support/free_port.hpp"
#include "support/tool_service.hpp"

namespace tavilund::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kRegion = "us-east-1";
constexpr const char* kAccessKey = "tavilund:tester";
constexpr const char* kSecretKey = "tavilund-swift-test-secret-0123456789";
// Generous: the servers need 3-8 s on an idle machine.
constexpr auto kStartTimeout = seconds(120);
// The start tool waits for the proxy alone: the account and container
// servers may still be starting when it answers.
constexpr int kFirstBucketTries = 40;
// With 40 tries this allows 10 s of pauses, on top of the time the tries themselves take.
constexpr auto kFirstBucketPause = std::chrono::milliseconds(250);

}  // namespace

struct SwiftS3::State {
  ToolService service{"tavilund-swift"};
  std::string reason;  // why it did not start

  Status<std::string> start();
};

Status<std::string> SwiftS3::State::start() {
  // The same port goes to the start tool and into the endpoint, so it is picked once, before the
  // launch is filled in.
  const std::string port = std::to_string(free_port());
  ToolService::Launch launch{
      "Swift",
      "TAVILUND_SWIFT",
      {"swift-proxy-server", "swift-account-server", "swift-container-server",
       "swift-object-server", "swift-ring-builder", "memcached", "curl"},
      "swift swift-proxy swift-account swift-container swift-object python3-swift memcached",
      "swift-s3-start",
      "swift-s3-stop",
      {port, kAccessKey, kSecretKey},
      {"--purge"},
      "http://127.0.0.1:" + port,
      kRegion,
      S3Account{kAccessKey, kSecretKey},
      kStartTimeout,
  };
  TAVI_TRY_VOID(service.start(launch));
  // A first bucket, once every server answers.
  Status<std::string> made = err(std::string("not tried"));
  // Each try asks for a name of its own (tavilund-ready-0, tavilund-ready-1, ...), so a bucket
  // half made by a failed try cannot clash with the next one.
  for (int i = 0; i < kFirstBucketTries; ++i) {
    made = service.make_bucket("tavilund-ready-" + std::to_string(i));
    if (made) return kOk;
    std::this_thread::sleep_for(kFirstBucketPause);
  }
  // The service did start, and State lives until the process exits, so without this an unusable
  // Swift would keep running through the remaining tests.
  service.stop();
  return err("no bucket can be created: " + made.error());
}

SwiftS3::SwiftS3() : state_(std::make_unique<State>()) {}

SwiftS3::~SwiftS3() = default;

SwiftS3& SwiftS3::instance() {
  static SwiftS3 swift;
  return swift;
}

bool SwiftS3::start_once() {
  // A static initializer runs once even when several threads arrive together; the others wait for
  // it. The reason is therefore written before anyone reads it, and a failed start is remembered,
  // not tried again.
  static const bool started = [] {
    State& s = *instance().state_;
    if (auto ok = s.start(); !ok) {
      s.reason = ok.error();
      log_line("swift fixture: Swift is not available: " + s.reason);
      return false;
    }
    return true;
  }();
  return started;
}

SwiftS3* SwiftS3::shared() {
  if (start_once()) return &instance();
  if (env_or_empty("TAVILUND_SWIFT") == "1")
    ADD_FAILURE() << "TAVILUND_SWIFT=1 requires Swift: " << instance().state_->reason;
  return nullptr;
}

std::string SwiftS3::unavailable_reason() {
  return start_once() ? "" : "Swift is not available: " + instance().state_->reason;
}

const std::string& SwiftS3::endpoint() const { return state_->service.endpoint(); }
std::string SwiftS3::region() const { return kRegion; }
const S3Account& SwiftS3::account() const { return state_->service.account(); }

std::string SwiftS3::create_bucket() { return state_->service.create_bucket("swift"); }

}  // namespace tavilund::testing
