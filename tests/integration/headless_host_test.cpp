// The headless host's own part of a call: the request ids it echoes, and what
// it keeps of a call's secrets, read from its live memory.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/headless_host.hpp"
#include "support/keyring.hpp"
#include "support/moto.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

// The id comes back as it was written, whatever number it is; a line without
// a numeric id is refused as before.
TEST(HeadlessHost, EchoesTheRequestIdAsItWasWritten) {
  testing::TempDir home("member-i");
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  testing::HeadlessHost host(home.path(), keyring.value()->bus_address());
  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"id":7,"cmd":"get_telemetry"})", R"({"id":7,"ok":""})"},
      {R"({"id":8e0,"cmd":"get_telemetry"})", R"({"id":8e0,"ok":""})"},
      {R"({"id": 18446744073709551616 ,"cmd":"get_telemetry"})",
       R"({"id":18446744073709551616,"ok":""})"},
      {R"({"id":-0,"cmd":"get_telemetry"})", R"({"id":-0,"ok":""})"},
      {R"({"cmd":"get_telemetry","id":1.50E+2})", R"({"id":1.50E+2,"ok":""})"},
      {R"({"id":9,"cmd":"load_saved_config"})", R"({"id":9,"ok":null})"},
      {R"({"id":-12,"cmd":"no_such_command"})",
       R"({"id":-12,"err":"Command no_such_command not found","kind":"invalid_call","fields":{}})"},
      {R"({"id":3.5,"cmd":5})",
       R"({"id":3.5,"err":"invalid request: \"cmd\" must be a string","kind":"invalid_call","fields":{}})"},
      {R"({"id":"4","cmd":"get_telemetry"})",
       R"({"id":null,"err":"invalid request: expected an object with a numeric \"id\"","kind":"invalid_call","fields":{}})"},
      {R"({"args":{"id":4},"cmd":"get_telemetry"})",
       R"({"id":null,"err":"invalid request: expected an object with a numeric \"id\"","kind":"invalid_call","fields":{}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(host.answer_text(c.line), c.answer) << c.line;
  EXPECT_EQ(host.stop(), std::optional<int>(0));
}

json setup_params(const json& connection, const std::string& passphrase) {
  json p = connection;
  p["passphrase"] = passphrase;
  p["display_name"] = "Ana";
  p["default_lock_type"] = "timed";
  p["default_ttl_hours"] = 2;
  return json{{"params", p}};
}

// After a set-up and a listing the passphrase is gone from the host's memory
// and the secret key is left only in the storage client that signs with it:
// for a passphrase short enough for std::string's inline buffer (the copies a
// moved or returned string leaves on a stack) and for a long one, one
// workspace after the other in one host. The libraries' own buffers that the
// code cannot reach (lib/json_reader.hpp, tools/tavilund-headless.cpp) keep
// pieces at most, which the whole texts sought here do not match.
TEST(HeadlessHost, AfterSetUpAndAListingOnlyTheStorageClientHoldsTheSecretKey) {
  auto& moto = testing::MotoServer::shared();
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  testing::TempDir home("member-s");
  testing::HeadlessHost host(home.path(), keyring.value()->bus_address());
  const std::string& secret_key = moto.admin().secret_key;
  ASSERT_GE(secret_key.size(), 30u);

  const std::vector<std::string> passphrases = {
      "heron basalt 7",  // 14 bytes
      "Scanned passphrase: heron, basalt, 7 lanterns & 1 kettle",
  };
  for (const auto& passphrase : passphrases) {
    const json connection = {{"endpoint", moto.endpoint()},
                             {"bucket", moto.create_bucket()},
                             {"access_key", moto.admin().access_key},
                             {"secret_key", secret_key},
                             {"region", moto.region()}};
    EXPECT_EQ(host.ok("setup_bucket", setup_params(connection, passphrase)),
              json({{"write_checks", "kept"}}));
    EXPECT_EQ(host.ok("list_files"), json::array());
    if (!testing::kMemoryCountable) continue;
    std::vector<std::size_t> copies;
    {
      testing::StoppedProcess hold(host.pid());
      copies = testing::count_in_memory(host.pid(), {passphrase, secret_key});
    }
    EXPECT_EQ(copies[0], 0u) << "copies of the passphrase \"" << passphrase << "\"";
    EXPECT_EQ(copies[1], 1u) << "copies of the secret key";
  }
  EXPECT_EQ(host.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tavilund
