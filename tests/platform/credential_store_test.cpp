/*
 * Writes secrets through credential entries and reads them back, using a keyring set up for the
 * tests. The fixture gets the shared keyring ready before each test and supplies user names, so
 * one test's secret does not turn up in another's lookup. The checks keep two outcomes apart: a
 * failed call is a result that is not ok, while an entry without a secret is an ok result holding
 * nullopt.
 */
#include "platform/credential_store.hpp"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/keyring.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::PrivateKeyring::shared(); }
  // A user name no other test uses.
  static std::string fresh_user() {
    // The count separates names within one process and the process id separates concurrent runs:
    // the first call in process 4321 gives "bucket-4321-1".
    static int n = 0;
    return "bucket-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
  }
};

TEST_F(CredentialStoreTest, ASecretThatWasSetIsReadBackAndReplacedByTheNextSet) {
  const auto entry = credential_entry(fresh_user());
  ASSERT_TRUE(entry.set_secret("first secret").ok());
  ASSERT_TRUE(entry.set_secret("second s\u00e9cret").ok());
  auto got = entry.get_secret();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), std::optional<std::string>("second s\u00e9cret"));
}

TEST_F(CredentialStoreTest, AnEntryThatWasNeverSetIsNoneAndAnEmptySecretIsTheEmptyText) {
  const auto never = credential_entry(fresh_user());
  auto missing = never.get_secret();
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing.value(), std::nullopt);

  const auto empty = credential_entry(fresh_user());
  ASSERT_TRUE(empty.set_secret("").ok());
  auto got = empty.get_secret();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), std::optional<std::string>(""));
}

TEST_F(CredentialStoreTest, EntriesAreKeyedByServiceAndUserName) {
  const std::string user = fresh_user();
  const CredentialEntry passphrase = credential_entry(user);
  const CredentialEntry other_service("tavilund-other", user);
  // One name is a character longer than the stored one and the next a character shorter, so a
  // lookup matching on prefixes would be caught.
  const CredentialEntry other_user = credential_entry(user + "x");
  const CredentialEntry prefix = credential_entry(user.substr(0, user.size() - 1));
  ASSERT_TRUE(passphrase.set_secret("p").ok());
  ASSERT_TRUE(other_service.set_secret("s").ok());
  EXPECT_EQ(passphrase.get_secret().value(), std::optional<std::string>("p"));
  EXPECT_EQ(other_service.get_secret().value(), std::optional<std::string>("s"));
  EXPECT_EQ(other_user.get_secret().value(), std::nullopt);
  EXPECT_EQ(prefix.get_secret().value(), std::nullopt);
}

TEST_F(CredentialStoreTest, ASecretWithANulCharacterIsRefused) {
  const auto entry = credential_entry(fresh_user());
  // The explicit length keeps the NUL inside the string; built from the literal alone, it would
  // end at "a".
  EXPECT_FALSE(entry.set_secret(std::string("a\0b", 3)).ok());
}

}  // namespace
}  // namespace tavilund
