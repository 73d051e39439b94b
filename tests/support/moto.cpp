#include "support/moto.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/s3_helper.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kRegion = "us-east-1";
// Requests moto serves unchecked: the helper's IAM set-up (3 users, each
// with a policy and an access key). The helper spends any surplus.
constexpr int kSetupRequests = 9;
constexpr auto kStartTimeout = seconds(120);

// Waits until the port answers; false when the server exited or the time is up.
bool wait_until_answering(ChildProcess& server, int port, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (port_answers(port)) return true;
    if (!server.running()) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

Result<S3Account, std::string> account_of(const nlohmann::json& j, const char* name) {
  try {
    return S3Account{j.at(name).at("access_key").get<std::string>(),
                     j.at(name).at("secret_key").get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    return err(std::string("the S3 helper gave no keys for ") + name);
  }
}

}  // namespace

struct MotoServer::State {
  pid_t owner = ::getpid();
  TempDir dir{"tavilund-moto"};
  std::optional<ChildProcess> server;
  std::optional<S3Helper> helper;
  std::string endpoint;
  std::string log_path;
  S3Account admin, read_only, no_delete;
  std::atomic<unsigned> buckets{0};

  Status<std::string> start();
};

Status<std::string> MotoServer::State::start() {
  const auto& python = find_test_python();
  if (!python) return err(python.error());
  if (!python->has_moto) return err(python->interpreter + " cannot import moto.server");
  log_path = (dir / "moto.log").string();

  // The helper starts beside moto (both take a second to load) and waits
  // for the port itself. A free port may be taken before moto binds it: then
  // moto exits at once, or the helper's set-up meets the other server (which
  // may go away under it), and another port is tried.
  const auto deadline = Clock::now() + kStartTimeout;
  std::string failed = "moto_server exited at start";
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    const int port = free_port();
    SpawnOptions o;
    o.argv = {python->interpreter, support_file("moto_launch.py"), "-H", "127.0.0.1", "-p",
              std::to_string(port)};
    o.env = {{"INITIAL_NO_AUTH_ACTION_COUNT", std::to_string(kSetupRequests)}};
    o.log_path = log_path;
    TAVI_TRY(ChildProcess child, ChildProcess::spawn(o));
    endpoint = "http://127.0.0.1:" + std::to_string(port);
    TAVI_TRY(S3Helper h,
             S3Helper::spawn(endpoint, kRegion,
                             {"--setup-iam", "--kill-on-eof", std::to_string(child.pid()),
                              "--wait-seconds", std::to_string(kStartTimeout.count())},
                             (dir / "helper.log").string()));
    if (!wait_until_answering(child, port, deadline)) {
      if (!child.running()) continue;
      child.kill_and_wait();
      return err("moto_server did not answer on 127.0.0.1:" + std::to_string(port) + " within " +
                 std::to_string(kStartTimeout.count()) + " s: " + file_tail(log_path));
    }
    if (auto ready = h.wait_ready(seconds(60)); !ready) {
      failed = ready.error();
    } else if (!child.running()) {
      failed = "moto_server exited while the helper set it up";
    } else {
      server.emplace(std::move(child));
      helper.emplace(std::move(h));
      break;
    }
    if (child.running()) child.kill_and_wait();
  }
  if (!server) return err(failed + ": " + file_tail(log_path));

  nlohmann::json accounts;
  try {
    accounts = nlohmann::json::parse(helper->first_line());
  } catch (const nlohmann::json::exception&) {
    return err(std::string("the S3 helper printed no accounts"));
  }
  TAVI_TRY(admin, account_of(accounts, "admin"));
  TAVI_TRY(read_only, account_of(accounts, "read_only"));
  TAVI_TRY(no_delete, account_of(accounts, "no_delete"));
  return kOk;
}

MotoServer::MotoServer() : state_(std::make_unique<State>()) {
  if (auto started = state_->start(); !started) {
    // Stop whatever did start before leaving.
    state_.reset();
    log_line("moto fixture: cannot start moto_server, so the S3 tests cannot run: " +
             started.error());
    std::_Exit(EXIT_FAILURE);
  }
}

MotoServer::~MotoServer() {
  if (!state_) return;
  if (::getpid() != state_->owner) {
    // A forked copy of the test process leaves the server to the original.
    state_->helper->forget();
    state_->server->forget();
    state_->dir.forget();
    return;
  }
  state_->helper->stop();
  state_->server->kill_and_wait();
}

MotoServer& MotoServer::shared() {
  static MotoServer server;
  return server;
}

const std::string& MotoServer::endpoint() const { return state_->endpoint; }
std::string MotoServer::region() const { return kRegion; }
const S3Account& MotoServer::admin() const { return state_->admin; }
const S3Account& MotoServer::read_only() const { return state_->read_only; }
const S3Account& MotoServer::no_delete() const { return state_->no_delete; }

std::string MotoServer::create_bucket() {
  const std::string name = "tavilund-" + std::to_string(::getpid()) + "-" +
                           std::to_string(state_->buckets.fetch_add(1) + 1);
  if (auto made = state_->helper->create_bucket(name); !made) {
    ADD_FAILURE() << "moto fixture: cannot create bucket " << name << ": " << made.error();
  }
  return name;
}

std::size_t MotoServer::request_count() const {
  std::ifstream in(state_->log_path);
  std::size_t n = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" HTTP/1.1\" ") != std::string::npos ||
        line.find(" HTTP/1.0\" ") != std::string::npos)
      ++n;
  }
  return n;
}

}  // namespace tavilund::testing
