// Two members, each a tavilund-headless process with a HOME and a keyring of
// its own, on one moto bucket.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/headless_host.hpp"
#include "support/keyring.hpp"
#include "support/moto.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

// Each member is one running host.
using Member = testing::HeadlessHost;

// Works on a copy of `connection`, so one connection object can serve several set-ups. The four
// added keys sit beside the connection's own, and the whole is wrapped once more: the call's
// argument is `{"params": {...}}`, not the bare settings.
json setup_params(const json& connection, const std::string& passphrase, const std::string& name) {
  json p = connection;
  p["passphrase"] = passphrase;
  p["display_name"] = name;
  p["default_lock_type"] = "timed";
  p["default_ttl_hours"] = 2;
  return json{{"params", p}};
}

// The steps build on each other in one bucket: Ana's set-up comes first, her invite gives Bo his
// connection, and Bo's restart depends on what his first session left in his HOME and keyring.
TEST(HeadlessMembers, ConnectInviteWrongPassphraseAndReconnectFromSavedSettings) {
  auto& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  // One keyring for each member, so a passphrase stored by Ana cannot turn up in Bo's lookups.
  // Keyrings and homes are declared before the hosts that use them and are therefore destroyed
  // after them.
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
  // Null is the answer for a HOME where nothing has been set up yet; it has to be asked before the
  // first `setup_bucket`.
  EXPECT_EQ(ana.ok("load_saved_config"), json(nullptr));
  // moto keeps the conditions of the workspace's writes.
  const json kept = json({{"write_checks", "kept"}});
  EXPECT_EQ(ana.ok("setup_bucket", setup_params(connection, "team passphrase", "Ana")), kept);
  EXPECT_TRUE(ana.connected());

  // A mistyped passphrase is refused and the first session stays connected.
  EXPECT_EQ(ana.error("setup_bucket", setup_params(connection, "team passphrasf", "Ana")),
            "Wrong passphrase \u2014 unable to decrypt workspace data.");
  EXPECT_TRUE(ana.connected());
  // The refused attempt must not have replaced the stored passphrase either: the keyring still
  // gives the one that worked.
  EXPECT_EQ(ana.ok("load_saved_passphrase", {{"bucket", bucket}}), json("team passphrase"));

  const json code = ana.ok("export_invite");
  ASSERT_TRUE(code.is_string());

  Member bo(home_b.path(), keyring_b.value()->bus_address());
  // Same bucket name, but Bo's own keyring holds nothing for it yet, hence null and not Ana's
  // passphrase.
  EXPECT_EQ(bo.ok("load_saved_passphrase", {{"bucket", bucket}}), json(nullptr));
  const json parsed = bo.ok("parse_invite", {{"code", code}});
  // The invite carries exactly the five connection fields. The passphrase is not among them, so
  // the next call has to supply it separately.
  EXPECT_EQ(parsed, connection);
  EXPECT_EQ(bo.ok("setup_bucket", setup_params(parsed, "team passphrase", "Bo")), kept);
  EXPECT_EQ(bo.ok("get_current_config")["display_name"], "Bo");
  // Bo joined the same bucket under another name; Ana's host must still report her own.
  EXPECT_EQ(ana.ok("get_current_config")["display_name"], "Ana");
  EXPECT_EQ(bo.ok("disconnect"), json(nullptr));
  EXPECT_FALSE(bo.connected());
  EXPECT_EQ(bo.stop(), std::optional<int>(0));

  // A new start reconnects from the saved settings and the stored passphrase.
  bo.start();
  json saved = bo.ok("load_saved_config");
  ASSERT_TRUE(saved.is_object());
  // Its line is compact and keeps the order the settings are written in.
  const std::string line = bo.answer_text(R"({"id":900,"cmd":"load_saved_config"})");
  // `ordered_json` keeps keys in the order they were read, where plain `json` would sort them, so
  // parsing and dumping gives the same text only if the line has no extra whitespace.
  EXPECT_EQ(line, nlohmann::ordered_json::parse(line).dump());
  // `rfind` with position 0 can match only at the start, so this is a prefix test. Sorted keys
  // would fail it, since "bucket" would come before "endpoint".
  EXPECT_EQ(line.rfind(R"({"id":900,"ok":{"endpoint":)", 0), 0u) << line.substr(0, 40);
  EXPECT_EQ(saved["secret_key"], moto.admin().secret_key);
  const json passphrase = bo.ok("load_saved_passphrase", {{"bucket", saved["bucket"]}});
  EXPECT_EQ(passphrase, json("team passphrase"));
  json again = saved;
  // The saved settings serve as set-up parameters once `workspace_dir` is taken out and the
  // passphrase, which comes from the keyring, is put in.
  again.erase("workspace_dir");
  again["passphrase"] = passphrase;
  EXPECT_EQ(bo.ok("setup_bucket", {{"params", again}}), kept);
  EXPECT_TRUE(bo.connected());
  EXPECT_EQ(bo.stop(), std::optional<int>(0));
  EXPECT_EQ(ana.stop(), std::optional<int>(0));
}

// The order matters: the empty answer needs a HOME where no consent was given, and the last two
// refusals need one where no bucket was ever connected.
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
  // Command names are matched with their case: `get_telemetry` was answered just above.
  EXPECT_EQ(m.error("Get_telemetry"), "Command Get_telemetry not found");
  EXPECT_EQ(m.error("update_config", {{"displayName", "x"}}),
            "No saved config found. Connect to a bucket first.");
  EXPECT_EQ(m.error("export_invite"), "No saved config. Connect to a bucket first.");
  EXPECT_EQ(m.stop(), std::optional<int>(0));
}

// Each line is read with the record reader: a key repeated anywhere in a call
// and nesting beyond the limit are refused with their texts, and the host
// answers the next line as before.
TEST(HeadlessMembers, RequestLinesRefuseRepeatedKeysAndDeepNestingAndTheHostKeepsRunning) {
  testing::TempDir home("member-l");
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  Member m(home.path(), keyring.value()->bus_address());
  // The brackets balance, so depth is the only thing wrong with this value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string line;
    json answer;
  };
  // Refusals of the call itself: kind invalid_call, no fields.
  auto refused = [](json id, const std::string& text) {
    return json{
        {"id", std::move(id)}, {"err", text}, {"kind", "invalid_call"}, {"fields", json::object()}};
  };
  // The id in the answer depends on where the fault lies. A key repeated inside `args` is reported
  // with the call's id, while a repeated `id` or a line that fails to parse gets null. In the deep
  // case 42 characters precede the first bracket, so column 168 is the 126th bracket; with the two
  // objects around it, that is the 128th level. In the last case the `}` at column 44 stands where
  // a value should.
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"setup_bucket","args":{"params":{"endpoint":"http://127.0.0.1:9",)"
       R"("bucket":"a","bucket":"b"}}})",
       refused(1,
               "invalid args `params` for command `setup_bucket`: duplicate field "
               "`bucket`")},
      {R"({"id":2,"cmd":"test_connection","args":{"params":{"x":{"k":1,"k":2}}}})",
       refused(2,
               "invalid args `params` for command `test_connection`: duplicate "
               "field `k`")},
      {R"({"id":3,"cmd":"set_telemetry","args":{"value":"on","value":"off"}})",
       refused(3,
               "invalid args `value` for command `set_telemetry`: duplicate field "
               "`value`")},
      {R"({"id":4,"id":5,"cmd":"get_telemetry"})",
       refused(nullptr, "invalid request: duplicate field `id`")},
      {R"({"id":6,"cmd":"get_telemetry","args":{"x":)" + deep + "}}",
       refused(nullptr, "invalid request: recursion limit exceeded at line 1 column 168")},
      {R"({"id":7,"cmd":"get_telemetry","args":{"x":[}})",
       refused(nullptr, "invalid request: expected value at line 1 column 44")},
  };
  // The message shows only the start of a line, as the deep one runs past 200,000 characters.
  for (const auto& c : cases) EXPECT_EQ(m.send_line(c.line), c.answer) << c.line.substr(0, 120);
  // Nothing refused above ran: the consent file was never written.
  EXPECT_EQ(m.ok("get_telemetry"), json(""));
  EXPECT_EQ(m.stop(), std::optional<int>(0));
}

TEST(HeadlessMembers, WithoutASecretServiceTheCredentialCallsFailWithAKeychainError) {
  testing::TempDir home("member-d");
  // No keyring is started here: the address names a socket path in the new HOME that nothing
  // creates.
  Member m(home.path(), "unix:path=" + (home / "no-bus").string());
  const std::string e = m.error("load_saved_passphrase", {{"bucket", "b"}});
  // Only the prefix is compared; the full text is printed if it differs.
  EXPECT_EQ(e.rfind("Keychain error: ", 0), 0u) << e;
  // The failed call is answered as an error and does not end the host, which still stops with
  // status 0.
  EXPECT_EQ(m.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tavilund
