#include "session/connect.hpp"

#include <string>

#include <gtest/gtest.h>

#include "commands/settings_commands.hpp"
#include "crypto/kdf.hpp"
#include "crypto/sealed.hpp"
#include "fixtures/member_home.hpp"
#include "lib/clock.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/object_io.hpp"
#include "s3/s3_storage.hpp"
#include "session/settings_file.hpp"
#include "support/moto.hpp"
#include "support/read_limit.hpp"

namespace tavilund {
namespace {

S3ClientOptions fast_options() {
  S3ClientOptions o;
  o.sleep = [](std::chrono::milliseconds) {};
  return o;
}

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() : moto_(testing::MotoServer::shared()), bucket_(moto_.create_bucket()) {}

  SetupParams params(std::string passphrase, const testing::S3Account* account = nullptr) const {
    const auto& a = account ? *account : moto_.admin();
    return SetupParams{moto_.endpoint(),
                       bucket_,
                       a.access_key,
                       a.secret_key,
                       moto_.region(),
                       std::move(passphrase),
                       "Ana",
                       "timed",
                       2,
                       std::nullopt};
  }
  S3Storage admin_storage() const {
    return build_s3_client(ConnectionParams{moto_.endpoint(), bucket_, moto_.admin().access_key,
                                            moto_.admin().secret_key, moto_.region()},
                           fast_options());
  }
  std::optional<Bytes> object(std::string_view key) const {
    auto got = get_object(admin_storage(), key, kTestReadLimit);
    if (!got.ok()) return std::nullopt;
    return std::move(got).value();
  }
  void put(std::string_view key, ByteView body) const {
    ASSERT_TRUE(put_object(admin_storage(), key, body, false).ok());
  }
  // The connected session's key bytes, or nothing.
  static std::optional<Bytes> session_key(const AppState& state) {
    auto slot = state.session->read();
    if (!slot->has_value()) return std::nullopt;
    auto k = (*slot)->master_key.bytes();
    return Bytes(k.begin(), k.end());
  }

  testing::MemberHome home_;
  testing::MotoServer& moto_;
  std::string bucket_;
};

TEST_F(ConnectTest, AFirstConnectionCreatesSaltAndCheckAndTheSamePassphraseReconnects) {
  AppState first;
  auto r = connect_workspace(first, params("correct horse"), fast_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(object(kSaltKey)->size(), 16u);
  EXPECT_EQ(object(kPassphraseCheckKey)->size(), 62u);

  AppState second;
  ASSERT_TRUE(connect_workspace(second, params("correct horse"), fast_options()).ok());
  EXPECT_EQ(session_key(first), session_key(second));

  {
    auto slot = second.session->read();
    const WorkspaceSession& s = **slot;
    EXPECT_EQ(s.display_name, "Ana");
    EXPECT_EQ(s.workspace_dir, home_.path() / ".tavilund");
    EXPECT_EQ(s.default_ttl_hours, 2);
    EXPECT_FALSE(s.default_lock_indefinite);
  }
  auto saved = load_config();
  ASSERT_TRUE(saved.ok() && saved.value().has_value());
  EXPECT_EQ(saved.value()->secret_key, moto_.admin().secret_key);
  EXPECT_EQ(saved.value()->workspace_dir, std::nullopt);
  EXPECT_EQ(load_saved_passphrase(bucket_).value(), std::optional<std::string>("correct horse"));
}

TEST_F(ConnectTest, AWrongPassphraseFailsAndLeavesTheConnectedSessionAndStoredPassphrase) {
  AppState state;
  ASSERT_TRUE(connect_workspace(state, params("right"), fast_options()).ok());
  const auto key = session_key(state);
  auto r = connect_workspace(state, params("wrong"), fast_options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kWrongPassphraseText);
  EXPECT_EQ(session_key(state), key);
  EXPECT_EQ(load_saved_passphrase(bucket_).value(), std::optional<std::string>("right"));
}

TEST_F(ConnectTest, ASaltWithoutCheckObjectAcceptsAnyPassphraseWhileNoManifestExists) {
  put(kSaltKey, to_bytes("saltsaltsaltsalt"));
  AppState state;
  ASSERT_TRUE(connect_workspace(state, params("whatever"), fast_options()).ok());
  ASSERT_TRUE(object(kPassphraseCheckKey).has_value());
  AppState other;
  EXPECT_EQ(connect_workspace(other, params("another"), fast_options()).error(),
            kWrongPassphraseText);
}

TEST_F(ConnectTest, AMissingCheckObjectIsNotWrittenWhenTheKeyCannotOpenTheManifest) {
  put(kSaltKey, to_bytes("saltsaltsaltsalt"));
  auto sealed = encrypt(to_bytes("{}"), MasterKey::generate());
  ASSERT_TRUE(sealed.ok());
  put(kManifestKey, sealed.value());
  AppState state;
  auto r = connect_workspace(state, params("mistyped"), fast_options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kWrongPassphraseText);
  EXPECT_FALSE(object(kPassphraseCheckKey).has_value());
  EXPECT_FALSE(state.session->read()->has_value());
}

TEST_F(ConnectTest, ACheckObjectHoldingAnotherTextStillOpens) {
  put(kSaltKey, to_bytes("saltsaltsaltsalt"));
  auto key = derive_master_key("pw", to_bytes("saltsaltsaltsalt"));
  ASSERT_TRUE(key.ok());
  put(kPassphraseCheckKey,
      encrypt(to_bytes("something else entirely, longer"), key.value()).value());
  AppState state;
  EXPECT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
}

TEST_F(ConnectTest, ASaltOfAnotherLengthIsCorruptedAndLeftAlone) {
  for (std::size_t len : {0u, 15u, 17u}) {
    put(kSaltKey, Bytes(len, 7));
    AppState state;
    auto r = connect_workspace(state, params("pw"), fast_options());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Corrupted salt file on bucket");
    EXPECT_EQ(object(kSaltKey)->size(), len);
  }
}

TEST_F(ConnectTest, ABucketThatCannotBeWrittenFailsWithTheAccessTestsText) {
  AppState state;
  auto r = connect_workspace(state, params("pw", &moto_.read_only()), fast_options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("S3 operation failed: Bucket is readable but not writable.", 0), 0u)
      << r.error();
  EXPECT_FALSE(object(kSaltKey).has_value());
}

TEST_F(ConnectTest, SettingsOfTheSessionFollowTheParametersExactly) {
  SetupParams p = params("pw");
  p.default_lock_type = "indefinite";
  p.workspace_dir = "/tmp/somewhere else ";
  AppState state;
  ASSERT_TRUE(connect_workspace(state, std::move(p), fast_options()).ok());
  {
    auto slot = state.session->read();
    EXPECT_TRUE((*slot)->default_lock_indefinite);
    EXPECT_EQ((*slot)->workspace_dir, std::filesystem::path("/tmp/somewhere else "));
  }
  for (const char* type : {"Indefinite", "indefinite ", ""}) {
    SetupParams q = params("pw");
    q.default_lock_type = type;
    q.workspace_dir = "";
    ASSERT_TRUE(connect_workspace(state, std::move(q), fast_options()).ok());
    auto slot = state.session->read();
    EXPECT_FALSE((*slot)->default_lock_indefinite) << type;
    EXPECT_EQ((*slot)->workspace_dir, home_.path() / ".tavilund");
    EXPECT_EQ(load_config().value()->default_lock_type, type);
    EXPECT_EQ(load_config().value()->workspace_dir, std::optional<std::string>(""));
  }
}

TEST_F(ConnectTest, TheConnectedSessionReadsTheNewWorkspacesEmptyManifest) {
  AppState state;
  ASSERT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
  auto slot = state.session->read();
  const WorkspaceSession& s = **slot;
  const SessionView view{
      *s.storage,     s.master_key,  s.display_name, *s.manifest_cache, s.manifest_write_lock,
      system_clock(), s.lock_bodies, s.sightings};
  auto manifest = fetch_manifest(view);
  ASSERT_TRUE(manifest.ok()) << display(manifest.error());
  EXPECT_TRUE(manifest.value().files.empty());
}

TEST_F(ConnectTest, DisconnectDropsTheSessionTwiceOverAndKeepsTheSavedConnection) {
  AppState state;
  ASSERT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
  disconnect(state);
  EXPECT_FALSE(state.session->read()->has_value());
  disconnect(state);
  EXPECT_FALSE(state.session->read()->has_value());
  EXPECT_TRUE(load_config().value().has_value());
  EXPECT_EQ(load_saved_passphrase(bucket_).value(), std::optional<std::string>("pw"));
}

}  // namespace
}  // namespace tavilund
