/*
 * Checks how settings are split between two places: a JSON file in the member's home and a
 * credential store that holds the secret key under the bucket's name. Tests either save a record
 * and inspect the file's bytes and modes, or write a file by hand and see what load_config makes
 * of it. Having no file is a success with an empty value, while a file that cannot be read is an
 * error with an exact text.
 */
#include "session/settings_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/member_home.hpp"

namespace tavilund {
namespace {

// The quote in the access key and the accented letters make escaping and UTF-8 visible in the
// file. workspace_dir starts out unset.
SavedConfig sample(std::string bucket) {
  return SavedConfig{
      "http://127.0.0.1:9000", std::move(bucket), "AKIA\"x", "s3cr\u00e9t", "eu-west-1",
      "Ana \u00c5sa",          "timed",           2,         std::nullopt};
}

class SettingsFileTest : public ::testing::Test {
 protected:
  testing::MemberHome home_;
};

TEST_F(SettingsFileTest, NoFileMeansNoSavedSettingsAndCreatesNothing) {
  auto r = load_config();
  ASSERT_TRUE(r.ok()) << display(r.error());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".tavilund"));
}

TEST_F(SettingsFileTest, ASavedRecordRoundTripsWithTheSecretKeyOnlyInTheCredentialStore) {
  // A name of its own keeps this test's secret key apart from those other tests store, because the
  // bucket is what a key is looked up by.
  SavedConfig c = sample(testing::unique_bucket_name("rt"));
  // An empty text must come back as an empty text, not as unset; the comparison of whole records
  // below would notice.
  c.workspace_dir = "";
  ASSERT_TRUE(save_config(c).ok());
  const std::string text = home_.read_config();
  EXPECT_EQ(text.find("secret_key"), std::string::npos);
  // Searches for the part before the accented letter, so the secret would be found whether that
  // letter were written raw or escaped.
  EXPECT_EQ(text.find("s3cr"), std::string::npos);
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok()) << display(loaded.error());
  ASSERT_TRUE(loaded.value().has_value());
  EXPECT_EQ(*loaded.value(), c);
}

TEST_F(SettingsFileTest, TheFileHasTheExactPrettyLayoutAndPrivateModes) {
  SavedConfig c = sample(testing::unique_bucket_name("layout"));
  c.default_ttl_hours = -3;
  ASSERT_TRUE(save_config(c).ok());
  // The text is compared whole: two-space indent, fixed key order, no newline at the end, an unset
  // workspace_dir written as null instead of left out, and the negative hours unchanged.
  EXPECT_EQ(home_.read_config(),
            "{\n"
            "  \"endpoint\": \"http://127.0.0.1:9000\",\n"
            "  \"bucket\": \"" +
                c.bucket +
                "\",\n"
                "  \"access_key\": \"AKIA\\\"x\",\n"
                "  \"region\": \"eu-west-1\",\n"
                "  \"display_name\": \"Ana \u00c5sa\",\n"
                "  \"default_lock_type\": \"timed\",\n"
                "  \"default_ttl_hours\": -3,\n"
                "  \"workspace_dir\": null\n"
                "}");
  struct stat st {};
  ASSERT_EQ(::stat(home_.config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The directory is closed to others as well, with the owner's search bit added: 0700 against
  // 0600 for the file.
  ASSERT_EQ(::stat(home_.config_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFileTest, AnOldFileWithTheSecretKeyLoadsItAndTheNextSaveMovesItToTheStore) {
  const std::string bucket = testing::unique_bucket_name("legacy");
  // This file also lacks workspace_dir and has a key the record does not know. Neither stops the
  // load, and the unknown key is gone after the next save.
  home_.write_config(R"({"endpoint":"e","bucket":")" + bucket +
                     R"(","access_key":"a","secret_key":"from-file","region":"r",)"
                     R"("display_name":"d","default_lock_type":"timed","default_ttl_hours":2,)"
                     R"("passphrase":"never read"})");
  auto loaded = load_config();
  ASSERT_TRUE(loaded.ok()) << display(loaded.error());
  EXPECT_EQ(loaded.value()->secret_key, "from-file");
  ASSERT_TRUE(save_config(*loaded.value()).ok());
  EXPECT_EQ(home_.read_config().find("from-file"), std::string::npos);
  EXPECT_EQ(home_.read_config().find("passphrase"), std::string::npos);
  EXPECT_EQ(load_secret_key(bucket).value(), std::optional<std::string>("from-file"));
}

TEST_F(SettingsFileTest, AFileWithoutASecretKeyAndNoStoredKeyIsAKeychainError) {
  // The fresh bucket name makes sure no stored key can answer for the missing one.
  home_.write_config(R"({"endpoint":"e","bucket":")" + testing::unique_bucket_name("nokey") +
                     R"(","access_key":"a","region":"r","display_name":"d",)"
                     R"("default_lock_type":"timed","default_ttl_hours":2})");
  auto loaded = load_config();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(display(loaded.error()).rfind("Keychain error: ", 0), 0u);
}

TEST_F(SettingsFileTest, BrokenFilesGiveTheReadersTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Leaves out display_name, so a case must add it itself to get past the missing-field check.
  const std::string good_tail =
      R"("access_key":"a","secret_key":"k","region":"r","default_lock_type":"t","default_ttl_hours":2)";
  // Columns count from 1 and name the last byte read. In the second case the repeated bucket key
  // spans columns 30 to 37, so the error says 37; a missing field is known only at the closing
  // brace, column 122. A top-level array is read as the fields in order, so its 1 stands where the
  // endpoint text belongs. Bytes that are not UTF-8 fail before any JSON is read, as an IO error.
  const Case cases[] = {
      {"", "Serialization error: EOF while parsing a value at line 1 column 0"},
      {R"({"endpoint":"e","bucket":"b","bucket":"c",)" + good_tail + "}",
       "Serialization error: duplicate field `bucket` at line 1 column 37"},
      {R"({"endpoint":"e","bucket":"b",)" + good_tail + "}",
       "Serialization error: missing field `display_name` at line 1 column 122"},
      {R"({"endpoint":"e","bucket":"b","display_name":"d",)" + good_tail +
           ",\"default_ttl_hours\":1}",
       "Serialization error: duplicate field `default_ttl_hours` at line 1 column 160"},
      {"[1]",
       "Serialization error: invalid type: integer `1`, expected a string at line 1 column 2"},
      {"null",
       "Serialization error: invalid type: null, expected struct SavedConfig at line 1 column 4"},
      {"{\"endpoint\":\"e\" \"bucket\"",
       "Serialization error: syntax error in an object at line 1 column 24"},
      {"\xff", "IO error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    home_.write_config(c.text);
    auto loaded = load_config();
    ASSERT_FALSE(loaded.ok()) << c.text;
    EXPECT_EQ(display(loaded.error()), c.error) << c.text;
  }
}

TEST_F(SettingsFileTest, TtlHoursMustBeAnIntegerInTheSigned64BitRange) {
  // A fraction, 2^63 (one above the largest signed 64-bit value) and a quoted number, each pasted
  // in as raw JSON.
  for (const char* ttl : {"1.5", "9223372036854775808", "\"2\""}) {
    home_.write_config(
        std::string(
            R"({"endpoint":"e","bucket":"b","access_key":"a","secret_key":"k","region":"r",)"
            R"("display_name":"d","default_lock_type":"t","default_ttl_hours":)") +
        ttl + "}");
    auto loaded = load_config();
    ASSERT_FALSE(loaded.ok()) << ttl;
    EXPECT_EQ(display(loaded.error()).rfind("Serialization error: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tavilund
