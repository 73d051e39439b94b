// Two members, each a tavilund-headless process with a HOME and a keyring of
// its own, on one moto bucket.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/keyring.hpp"
#include "support/moto.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

const std::string kNotConnected = "Not connected \u2014 please connect to your workspace first";

std::string host_binary() {
  if (const char* dir = std::getenv("TAVILUND_BINARY_DIR")) {
    return (std::filesystem::path(dir) / "tavilund-headless").string();
  }
  // The test binary lives in <build>/tests.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
          "tavilund-headless")
      .string();
}

// One running host and the member's folders.
class Member {
 public:
  Member(const std::filesystem::path& home, const std::string& bus) : home_(home), bus_(bus) {
    start();
  }

  void start() {
    testing::SpawnOptions o;
    o.argv = {host_binary()};
    o.env = {{"HOME", home_.string()},
             {"XDG_CONFIG_HOME", (home_ / ".config").string()},
             {"DBUS_SESSION_BUS_ADDRESS", bus_}};
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.log_path = (home_ / "host.log").string();
    auto child = testing::ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    host_.emplace(std::move(child).value());
  }

  // Ends the host by closing its input; returns its exit status.
  std::optional<int> stop() {
    host_->close_stdin();
    return host_->wait_for(std::chrono::seconds(60));
  }

  // Sends one command and returns its answer object (events are skipped).
  json call(const std::string& cmd, json args = json::object()) {
    const int id = ++next_id_;
    json request = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    EXPECT_TRUE(host_->write_line(request.dump()));
    while (true) {
      auto line = host_->read_line(std::chrono::seconds(120));
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return json();
      }
      json answer = json::parse(*line);
      if (answer.contains("event")) continue;
      EXPECT_EQ(answer["id"], id) << *line;
      return answer;
    }
  }
  json ok(const std::string& cmd, json args = json::object()) {
    json a = call(cmd, std::move(args));
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
    return a.value("ok", json());
  }
  // Whether a workspace is connected: a workspace command is not refused with
  // the not-connected text (whatever else it answers).
  bool connected() {
    json a = call("list_files");
    return a.value("err", std::string()) != kNotConnected;
  }
  std::string error(const std::string& cmd, json args = json::object()) {
    json a = call(cmd, std::move(args));
    EXPECT_TRUE(a.contains("err")) << cmd << ": " << a.dump();
    return a.value("err", std::string());
  }

 private:
  std::filesystem::path home_;
  std::string bus_;
  std::optional<testing::ChildProcess> host_;
  int next_id_ = 0;
};

json setup_params(const json& connection, const std::string& passphrase, const std::string& name) {
  json p = connection;
  p["passphrase"] = passphrase;
  p["display_name"] = name;
  p["default_lock_type"] = "timed";
  p["default_ttl_hours"] = 2;
  return json{{"params", p}};
}

TEST(HeadlessMembers, ConnectInviteWrongPassphraseAndReconnectFromSavedSettings) {
  auto& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  auto keyring_a = testing::PrivateKeyring::start();
  auto keyring_b = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring_a.ok()) << keyring_a.error();
  ASSERT_TRUE(keyring_b.ok()) << keyring_b.error();
  testing::TempDir home_a("member-a");
  testing::TempDir home_b("member-b");

  Member ana(home_a.path(), keyring_a.value()->bus_address());
  const json connection = {{"endpoint", moto.endpoint()},
                           {"bucket", bucket},
                           {"access_key", moto.admin().access_key},
                           {"secret_key", moto.admin().secret_key},
                           {"region", moto.region()}};
  EXPECT_EQ(ana.ok("load_saved_config"), json(nullptr));
  EXPECT_EQ(ana.ok("setup_bucket", setup_params(connection, "team passphrase", "Ana")),
            json(nullptr));
  EXPECT_TRUE(ana.connected());

  // A mistyped passphrase is refused and the first session stays connected.
  EXPECT_EQ(ana.error("setup_bucket", setup_params(connection, "team passphrasf", "Ana")),
            "Wrong passphrase \u2014 unable to decrypt workspace data.");
  EXPECT_TRUE(ana.connected());
  EXPECT_EQ(ana.ok("load_saved_passphrase", {{"bucket", bucket}}), json("team passphrase"));

  const json code = ana.ok("export_invite");
  ASSERT_TRUE(code.is_string());

  Member bo(home_b.path(), keyring_b.value()->bus_address());
  EXPECT_EQ(bo.ok("load_saved_passphrase", {{"bucket", bucket}}), json(nullptr));
  const json parsed = bo.ok("parse_invite", {{"code", code}});
  EXPECT_EQ(parsed, connection);
  EXPECT_EQ(bo.ok("setup_bucket", setup_params(parsed, "team passphrase", "Bo")), json(nullptr));
  EXPECT_EQ(bo.ok("get_current_config")["display_name"], "Bo");
  EXPECT_EQ(ana.ok("get_current_config")["display_name"], "Ana");
  EXPECT_EQ(bo.ok("disconnect"), json(nullptr));
  EXPECT_FALSE(bo.connected());
  EXPECT_EQ(bo.stop(), std::optional<int>(0));

  // A new start reconnects from the saved settings and the stored passphrase.
  bo.start();
  json saved = bo.ok("load_saved_config");
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["secret_key"], moto.admin().secret_key);
  const json passphrase = bo.ok("load_saved_passphrase", {{"bucket", saved["bucket"]}});
  EXPECT_EQ(passphrase, json("team passphrase"));
  json again = saved;
  again.erase("workspace_dir");
  again["passphrase"] = passphrase;
  EXPECT_EQ(bo.ok("setup_bucket", {{"params", again}}), json(nullptr));
  EXPECT_TRUE(bo.connected());
  EXPECT_EQ(bo.stop(), std::optional<int>(0));
  EXPECT_EQ(ana.stop(), std::optional<int>(0));
}

TEST(HeadlessMembers, ConsentAndUnknownCommandsAnswerWithTheirTexts) {
  testing::TempDir home("member-c");
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  Member m(home.path(), keyring.value()->bus_address());
  EXPECT_EQ(m.ok("get_telemetry"), json(""));
  EXPECT_EQ(m.error("set_telemetry", {{"value", "ON"}}), "invalid consent value");
  EXPECT_EQ(m.ok("set_telemetry", {{"value", "off"}}), json(nullptr));
  EXPECT_EQ(m.ok("get_telemetry"), json("off"));
  EXPECT_TRUE(std::filesystem::exists(home / ".config" / "tavilund" / "telemetry.txt"));
  EXPECT_EQ(m.error("Get_telemetry"), "Command Get_telemetry not found");
  EXPECT_EQ(m.error("update_config", {{"displayName", "x"}}),
            "No saved config found. Connect to a bucket first.");
  EXPECT_EQ(m.error("export_invite"), "No saved config. Connect to a bucket first.");
  EXPECT_EQ(m.stop(), std::optional<int>(0));
}

TEST(HeadlessMembers, WithoutASecretServiceTheCredentialCallsFailWithAKeychainError) {
  testing::TempDir home("member-d");
  Member m(home.path(), "unix:path=" + (home / "no-bus").string());
  const std::string e = m.error("load_saved_passphrase", {{"bucket", "b"}});
  EXPECT_EQ(e.rfind("Keychain error: ", 0), 0u) << e;
  EXPECT_EQ(m.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tavilund
