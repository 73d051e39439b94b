// The passphrase and secret key of a set-up call are wiped in every copy the
// command path makes of them: the parsed argument tree and the parameters
// read from it (the call's text is its reader's: the shell's window and the
// headless host's line reader wipe it).
#include <gtest/gtest.h>

#include <string>

#include "commands/call_text.hpp"
#include "commands/dispatcher.hpp"
#include "session/connect.hpp"
#include "support/zeroed.hpp"

namespace tavilund {
namespace {

using testing::zeroed;

const std::string kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string kPassphrase = "correct horse battery staple";

std::string setup_call_text() {
  return R"({"cmd":"setup_bucket","args":{"params":{"endpoint":"http://127.0.0.1:9",)"
         R"("bucket":"b","access_key":"AK","secret_key":")" +
         kSecretKey + R"(","region":"","passphrase":")" + kPassphrase +
         R"(","display_name":"Ana","default_lock_type":"timed","default_ttl_hours":2}}})";
}

TEST(SecretWipe, TheArgumentTreeIsWipedAndTheParametersHoldTheSecretsApart) {
  std::string text = setup_call_text();
  auto call = read_call_text(text);
  ASSERT_TRUE(call.ok()) << call.error().reason;
  CallArgs& args = call->args;
  nlohmann::json& params = args.object["params"];
  const std::string& key_in_tree = params["secret_key"].get_ref<const std::string&>();
  const std::string& phrase_in_tree = params["passphrase"].get_ref<const std::string&>();
  const char* key_buffer = key_in_tree.data();
  const char* phrase_buffer = phrase_in_tree.data();

  Args reader("setup_bucket", args);
  SetupParams read = reader.get("params", setup_params_record());
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(read.secret_key.view(), kSecretKey);
  EXPECT_EQ(read.passphrase.view(), kPassphrase);

  args.wipe();
  EXPECT_TRUE(zeroed(key_buffer, kSecretKey.size()));
  EXPECT_TRUE(zeroed(phrase_buffer, kPassphrase.size()));
  EXPECT_EQ(params["bucket"], "");  // every text goes, not only the known secrets

  const char* held = read.passphrase.view().data();
  SetupParams moved = std::move(read);
  EXPECT_TRUE(read.passphrase.empty());  // NOLINT: the moved-from copy is what is checked
  EXPECT_EQ(moved.passphrase.view(), kPassphrase);
  moved.passphrase.wipe();
  EXPECT_TRUE(zeroed(held, kPassphrase.size()));
}

}  // namespace
}  // namespace tavilund
