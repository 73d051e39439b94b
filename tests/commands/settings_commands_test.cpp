/*
 * Calls the settings functions directly, without registry or dispatcher, and checks their effect
 * in two places: the config file under a temporary home and the connected session in AppState. A
 * test calls save() to have a file and connect() to have a session; leaving one out is how the
 * missing cases are covered. An update must pass its checks before either place changes.
 */
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "fixtures/member_home.hpp"
#include "manifest/manifest_fetch.hpp"
#include "session/settings_file.hpp"

namespace tavilund {
namespace {

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Fills saved_ in memory only; nothing is on disk until save(). The closing nullopt is the
  // workspace folder, written to the file as null.
  void SetUp() override {
    saved_ = SavedConfig{"http://127.0.0.1:1",
                         testing::unique_bucket_name("upd"),
                         "AK",
                         "SK",
                         "r",
                         "Ana",
                         "timed",
                         2,
                         std::nullopt};
  }
  // A failed ASSERT_TRUE returns from save() alone; the test body still runs on.
  void save() { ASSERT_TRUE(save_config(saved_).ok()); }
  // A connected session without storage (update_config only touches settings).
  void connect() {
    state_.session->write()->emplace(WorkspaceSession::Parts{
        nullptr, "Ana", "/tmp/w", 2, false, MasterKey::generate(), make_manifest_cache()});
  }

  // Declared first, so HOME is redirected before state_ is built and restored only after it is
  // destroyed.
  testing::MemberHome home_;
  SavedConfig saved_;
  AppState state_;
};

TEST_F(SettingsCommandsTest, WithoutSettingsTheConfigIsNullAndUpdatesAreRefused) {
  EXPECT_EQ(load_saved_config_json().value(), "null");
  // Both values are invalid, yet the answer is about the missing config: that check comes before
  // validation.
  ConfigUpdate u;
  u.display_name = "";
  u.default_ttl_hours = 0;
  EXPECT_EQ(update_config(state_, u).error().text,
            "No saved config found. Connect to a bucket first.");
}

TEST_F(SettingsCommandsTest, TheSavedConfigIsOneCompactObjectWithTheSecretKey) {
  save();
  EXPECT_EQ(load_saved_config_json().value(),
            "{\"endpoint\":\"http://127.0.0.1:1\",\"bucket\":\"" + saved_.bucket +
                "\",\"access_key\":\"AK\",\"secret_key\":\"SK\",\"region\":\"r\","
                "\"display_name\":\"Ana\",\"default_lock_type\":\"timed\","
                "\"default_ttl_hours\":2,\"workspace_dir\":null}");
}

TEST_F(SettingsCommandsTest, InvalidUpdatesAreRefusedInOrderAndChangeNothing) {
  save();
  const std::string before = home_.read_config();
  struct Case {
    std::optional<std::string> name;
    std::optional<std::int64_t> ttl;
    std::string error;
  };
  // The limit of 50 counts bytes: these 17 characters are refused because they take 51.
  std::string euros;  // 17 three-byte characters: 51 bytes
  for (int i = 0; i < 17; ++i) euros += "\u20ac";
  const Case cases[] = {
      {" \t\u00a0", std::nullopt, "Display name cannot be empty."},
      {std::string(51, 'a'), std::nullopt, "Display name is too long (max 50 characters)."},
      {euros, std::nullopt, "Display name is too long (max 50 characters)."},
      {"", 0, "Display name cannot be empty."},
      {std::nullopt, 0, "Lock TTL must be between 1 and 168 hours."},
      {std::nullopt, 169, "Lock TTL must be between 1 and 168 hours."},
      {std::nullopt, -5, "Lock TTL must be between 1 and 168 hours."},
  };
  // The no-break space counts as blank, the name is checked before the TTL when both are bad, and
  // 0 and 169 sit just outside the accepted range.
  for (const auto& c : cases) {
    ConfigUpdate u;
    u.display_name = c.name;
    u.default_ttl_hours = c.ttl;
    auto r = update_config(state_, u);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_EQ(home_.read_config(), before);
}

TEST_F(SettingsCommandsTest, AnUpdateChangesTheFileAndTheConnectedSession) {
  save();
  connect();
  ConfigUpdate u;
  // Trimming comes before measuring: 53 bytes go in, and the 50 left are just within the limit.
  u.display_name = "  " + std::string(50, 'b') + " ";
  u.default_lock_type = "indefinite";
  u.default_ttl_hours = 168;
  // An empty folder is a value, not an absent one: the file keeps "", while the session falls back
  // to .tavilund in the home.
  u.workspace_dir = "";
  ASSERT_TRUE(update_config(state_, u).ok());
  auto loaded = load_config().value();
  EXPECT_EQ(loaded->display_name, std::string(50, 'b'));
  EXPECT_EQ(loaded->default_lock_type, "indefinite");
  EXPECT_EQ(loaded->default_ttl_hours, 168);
  EXPECT_EQ(loaded->workspace_dir, std::optional<std::string>(""));
  {
    // The block ends this read handle before the next update writes to the session.
    auto slot = state_.session->read();
    EXPECT_EQ((*slot)->display_name, std::string(50, 'b'));
    EXPECT_TRUE((*slot)->default_lock_indefinite);
    EXPECT_EQ((*slot)->default_ttl_hours, 168);
    EXPECT_EQ((*slot)->workspace_dir, home_.path() / ".tavilund");
  }
  ConfigUpdate v;
  // The lock type is stored as given but compared by exact case, so "Indefinite" reaches the file
  // and still turns the session's flag off.
  v.default_lock_type = "Indefinite";
  v.default_ttl_hours = 1;
  ASSERT_TRUE(update_config(state_, v).ok());
  EXPECT_EQ(load_config().value()->default_lock_type, "Indefinite");
  EXPECT_FALSE(state_.session->read()->value().default_lock_indefinite);
}

TEST_F(SettingsCommandsTest, AnEmptyUpdateRewritesTheSameFileAndWorksWithoutASession) {
  save();
  const std::string before = home_.read_config();
  // With no field set, the update still succeeds, leaves the file's bytes equal and creates no
  // session.
  ASSERT_TRUE(update_config(state_, ConfigUpdate{}).ok());
  EXPECT_EQ(home_.read_config(), before);
  EXPECT_FALSE(state_.session->read()->has_value());
}

TEST_F(SettingsCommandsTest, ABucketWithoutAStoredPassphraseAnswersNone) {
  // A missing passphrase is a success holding nullopt, not an error. The fresh bucket name matters
  // because tests share one keyring.
  auto r = load_saved_passphrase(testing::unique_bucket_name("never"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), std::nullopt);
}

}  // namespace
}  // namespace tavilund
