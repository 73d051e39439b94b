/*
 * Runs connect_workspace and disconnect against S3 servers and looks at what they leave behind:
 * the session in AppState, the objects in the bucket and the settings in the home. A connect tests
 * access, takes or creates the salt, derives the key from it and the passphrase, and proves that
 * key on the check object or, without one, on an existing manifest. Where a result hangs on a
 * refused request or on timing, the traffic goes through a FaultServer, which answers by itself or
 * forwards. The last test repeats the measuring of conditional requests on a gateway that treats
 * them differently.
 */
#include "session/connect.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/settings_commands.hpp"
#include "crypto/kdf.hpp"
#include "crypto/sealed.hpp"
#include "fixtures/member_home.hpp"
#include "lib/clock.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/bucket_access.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_storage.hpp"
#include "session/kept_store_forms.hpp"
#include "session/settings_file.hpp"
#include "support/fault_server.hpp"
#include "support/moto.hpp"
#include "support/read_limit.hpp"
#include "support/rgw.hpp"

namespace tavilund {
namespace {

// Replaces the client's sleep with one that returns at once, so waits made through it cost the
// tests no time.
S3ClientOptions fast_options() {
  S3ClientOptions o;
  o.sleep = [](std::chrono::milliseconds) {};
  return o;
}

// The server is shared between tests, so the fixture takes a bucket of its own for each one and a
// home for the saved settings.
class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() : moto_(testing::MotoServer::shared()), bucket_(moto_.create_bucket()) {}

  // Without an account the admin's keys are used. After the passphrase come the display name, the
  // default lock type, its hours and the workspace folder; a folder of nullopt leads to .tavilund
  // under the home.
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
  // Goes straight to the server with the admin's keys, whatever account or endpoint the connect
  // under test used, so the checks do not depend on that connect's rights.
  S3Storage admin_storage() const {
    return build_s3_client(ConnectionParams{moto_.endpoint(), bucket_, moto_.admin().access_key,
                                            moto_.admin().secret_key, moto_.region()},
                           fast_options());
  }
  std::optional<Bytes> object(std::string_view key) const {
    auto got = get_object(admin_storage(), key, kTestReadLimit);
    // A failed read of whatever sort comes back as nothing, not just a missing object.
    if (!got.ok()) return std::nullopt;
    return std::move(got).value();
  }
  void put(std::string_view key, ByteView body) const {
    // The false allows an existing object to be replaced; the salt length test relies on this when
    // it puts the same key three times.
    ASSERT_TRUE(put_object(admin_storage(), key, body, false).ok());
  }
  // The connected session's key bytes, or nothing.
  static std::optional<Bytes> session_key(const AppState& state) {
    auto slot = state.session->read();
    if (!slot->has_value()) return std::nullopt;
    auto k = (*slot)->master_key.bytes();
    // A copy, so the result outlives the slot and can be compared after a later connect has
    // replaced the session.
    return Bytes(k.begin(), k.end());
  }

  testing::MemberHome home_;
  // Declared before bucket_, whose initialiser calls create_bucket() through this reference.
  testing::MotoServer& moto_;
  std::string bucket_;
};

// The second AppState shares nothing in memory with the first, so equal keys mean that the second
// connect derived its key from the salt stored in the bucket.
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
  // The config keeps what was given, here no folder at all, while the session above holds the path
  // worked out from it.
  EXPECT_EQ(saved.value()->workspace_dir, std::nullopt);
  EXPECT_EQ(load_saved_passphrase(bucket_).value(), std::optional<std::string>("correct horse"));
}

// The second connect runs on a state that is already connected. The new session and passphrase may
// take their places only after the check has passed, or a typing error would cost the member a
// working session.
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

// With a salt but neither check object nor manifest there is nothing to test a passphrase against.
// The first one is therefore accepted and fixes the check object, and from then on a different one
// fails, even from a fresh state.
TEST_F(ConnectTest, ASaltWithoutCheckObjectAcceptsAnyPassphraseWhileNoManifestExists) {
  // Sixteen characters, the length a salt must have to be accepted.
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
  // Sealed under a random key, so the key derived from the passphrase cannot open it and the
  // content does not matter.
  auto sealed = encrypt(to_bytes("{}"), MasterKey::generate());
  ASSERT_TRUE(sealed.ok());
  put(kManifestKey, sealed.value());
  AppState state;
  auto r = connect_workspace(state, params("mistyped"), fast_options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kWrongPassphraseText);
  // Writing the check object here would bind the workspace to the mistyped passphrase and shut out
  // the right one, although the manifest was sealed with another key.
  EXPECT_FALSE(object(kPassphraseCheckKey).has_value());
  EXPECT_FALSE(state.session->read()->has_value());
}

TEST_F(ConnectTest, ACheckObjectHoldingAnotherTextStillOpens) {
  put(kSaltKey, to_bytes("saltsaltsaltsalt"));
  // The same derivation a connect makes from this passphrase and salt, so the object put below
  // opens under the session's key. Opening it is the whole proof; the text inside is not compared.
  auto key = derive_master_key("pw", to_bytes("saltsaltsaltsalt"));
  ASSERT_TRUE(key.ok());
  put(kPassphraseCheckKey,
      encrypt(to_bytes("something else entirely, longer"), key.value()).value());
  AppState state;
  EXPECT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
}

TEST_F(ConnectTest, ASaltOfAnotherLengthIsCorruptedAndLeftAlone) {
  // Nothing at all, one byte short and one byte over the required 16. An empty salt object counts
  // as corrupted, not as missing: creating a new salt in its place would change the key of
  // everything already sealed.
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
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(r.error().rfind("S3 operation failed: Bucket is readable but not writable.", 0), 0u)
      << r.error();
  // Read with the admin's keys, since the connect itself used the read-only account.
  EXPECT_FALSE(object(kSaltKey).has_value());
}

TEST_F(ConnectTest, SettingsOfTheSessionFollowTheParametersExactly) {
  SetupParams p = params("pw");
  p.default_lock_type = "indefinite";
  // The trailing space belongs to the path and has to survive; trimming it would name another
  // folder.
  p.workspace_dir = "/tmp/somewhere else ";
  AppState state;
  ASSERT_TRUE(connect_workspace(state, std::move(p), fast_options()).ok());
  {
    // The slot lives only in this block, so it is gone before the loop connects again on the same
    // state.
    auto slot = state.session->read();
    EXPECT_TRUE((*slot)->default_lock_indefinite);
    EXPECT_EQ((*slot)->workspace_dir, std::filesystem::path("/tmp/somewhere else "));
  }
  // Near misses in case or spacing, and the empty text, are not "indefinite" and give timed locks.
  // The config still saves them letter for letter.
  for (const char* type : {"Indefinite", "indefinite ", ""}) {
    SetupParams q = params("pw");
    q.default_lock_type = type;
    q.workspace_dir = "";
    ASSERT_TRUE(connect_workspace(state, std::move(q), fast_options()).ok());
    auto slot = state.session->read();
    EXPECT_FALSE((*slot)->default_lock_indefinite) << type;
    EXPECT_EQ((*slot)->workspace_dir, home_.path() / ".tavilund");
    EXPECT_EQ(load_config().value()->default_lock_type, type);
    // An empty folder leads the session to the default, just as nullopt does, but is saved as an
    // empty text, so the two stay distinct in the config.
    EXPECT_EQ(load_config().value()->workspace_dir, std::optional<std::string>(""));
  }
}

TEST_F(ConnectTest, TheConnectedSessionReadsTheNewWorkspacesEmptyManifest) {
  AppState state;
  ASSERT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
  // Stays in scope to the end of the test, because s refers into the session that the slot holds.
  auto slot = state.session->read();
  const WorkspaceSession& s = **slot;
  // Assembled by hand from the session's parts, so the fetch uses the storage, key and cache that
  // the connect set up.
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
  // A second disconnect finds an empty slot and has to leave it so without failing.
  disconnect(state);
  EXPECT_FALSE(state.session->read()->has_value());
  EXPECT_TRUE(load_config().value().has_value());
  // Disconnecting ends the session alone; the saved settings and passphrase stay for a later
  // connect.
  EXPECT_EQ(load_saved_passphrase(bucket_).value(), std::optional<std::string>("pw"));
}

// The connected session's handle knows what the probe measured.
bool session_has(const AppState& state, ServiceQuirks::Quirk quirk) {
  auto slot = state.session->read();
  // No session counts as not having the quirk, so a false answer means something only after a
  // connect that succeeded. The reference cast throws if the storage is not an S3Storage.
  return slot->has_value() && dynamic_cast<const S3Storage&>(*(*slot)->storage).quirks().has(quirk);
}

// The keys in the bucket, the workspace's own included.
std::vector<std::string> keys_in(const S3Storage& storage) {
  std::vector<std::string> out;
  auto listed = list_prefix(storage, "");
  if (listed.ok()) {
    for (const auto& o : *listed) out.push_back(o.key);
  }
  return out;
}

// A connect whose access test fails reports the access test's own error,
// whatever the requests sent beside it got, and leaves the bucket as it was:
// the salt is written only once the access test's write has passed.
TEST_F(ConnectTest, AFailingAccessTestIsTheAnswerAndNothingOfTheWorkspaceIsWritten) {
  struct Case {
    const char* refused;
    std::function<bool(const testing::RecordedRequest&)> refuses;
  };
  const Case cases[] = {
      {"the listing",
       [](const testing::RecordedRequest& r) {
         return r.query.find("list-type") != std::string::npos;
       }},
      {"the access test's write",
       [](const testing::RecordedRequest& r) {
         // Matched by the end of the path, because the bucket's name stands before it.
         return r.method == "PUT" && r.path.ends_with("/.tavilund/.connection-test");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // A new bucket for each row, so the empty listing at the end speaks for this row's connect
    // alone.
    const std::string bucket = moto_.create_bucket();
    testing::FaultServer server;
    server.set_handler([&](const testing::RecordedRequest& r, std::size_t) {
      if (c.refuses(r)) return testing::access_denied();
      return testing::forward_request(r, moto_.endpoint());
    });
    SetupParams p = params("pw");
    p.endpoint = server.endpoint();
    p.bucket = bucket;
    const S3Storage through =
        build_s3_client(ConnectionParams{server.endpoint(), bucket, moto_.admin().access_key,
                                         moto_.admin().secret_key, moto_.region()},
                        fast_options());
    // The expected text comes from running the access test by itself through the same refusing
    // server, so the row follows its wording without repeating it.
    const std::string expected = display(test_bucket_access(through).error());

    AppState state;
    auto r = connect_workspace(state, std::move(p), fast_options());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    EXPECT_FALSE(state.session->read()->has_value());
    // Bypasses the fault server, which in the first row would refuse this very listing.
    const S3Storage direct =
        build_s3_client(ConnectionParams{moto_.endpoint(), bucket, moto_.admin().access_key,
                                         moto_.admin().secret_key, moto_.region()},
                        fast_options());
    EXPECT_EQ(keys_in(direct), std::vector<std::string>{});
  }
}

// Two members create a workspace at once: Bo's whole connect lands between
// Ana's read of the missing salt and her create-only write of a new one. Her
// write is refused, she takes Bo's salt, and both hold the same key.
TEST_F(ConnectTest, ASaltWriteThatLandsAfterAnotherMembersIsRefusedAndTheirSaltTaken) {
  AppState bo;
  // The exchange below lets Bo in once, even if Ana's write is sent again. It is atomic because
  // the handler need not run on the test's own thread.
  std::atomic<bool> bo_went{false};
  testing::FaultServer server;
  server.set_handler([&](const testing::RecordedRequest& r, std::size_t) {
    if (r.method == "PUT" && r.path.ends_with("/.tavilund/salt") && !bo_went.exchange(true)) {
      // Bo connects directly to the server and finishes before Ana's write is forwarded. His salt
      // S is then in place when hers, S', arrives: S' is refused, she reads S, and both derive
      // their key from S.
      EXPECT_TRUE(connect_workspace(bo, params("pw"), fast_options()).ok());
    }
    return testing::forward_request(r, moto_.endpoint());
  });
  SetupParams p = params("pw");
  p.endpoint = server.endpoint();
  AppState ana;
  auto r = connect_workspace(ana, std::move(p), fast_options());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(bo_went.load());
  EXPECT_EQ(session_key(ana), session_key(bo));
  auto salt = object(kSaltKey);
  ASSERT_TRUE(salt.has_value());
  // Derived afresh from the stored salt, which rules out that both sessions agree on a salt the
  // bucket does not hold.
  auto key = derive_master_key("pw", *salt);
  ASSERT_TRUE(key.ok());
  const auto k = key->bytes();
  EXPECT_EQ(session_key(ana), std::optional<Bytes>(Bytes(k.begin(), k.end())));
}

// What the probe measured is kept beside the settings for this endpoint and
// bucket; a kept form that is wrong is measured again and replaced, and a
// kept "deletes keep their condition" never stands in for a measurement that
// could not be made.
TEST_F(ConnectTest, TheStoresFormsAreKeptAndOnlyEverAGuess) {
  // What the probe is expected to measure on this server: all three conditions kept, and If-Match
  // tags taken in quotes.
  StoreForms moto_forms;
  moto_forms.create_only = StoreForms::Condition::Kept;
  moto_forms.if_match = StoreForms::Condition::Kept;
  moto_forms.delete_if_match = StoreForms::Condition::Kept;
  moto_forms.if_match_tag = StoreForms::TagForm::Quoted;
  {
    AppState state;
    ASSERT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
    EXPECT_EQ(load_kept_store_forms(moto_.endpoint(), bucket_), moto_forms);
    EXPECT_TRUE(session_has(state, ServiceQuirks::Quirk::KeepsDeleteConditions));
  }
  {
    // Kept wrong, on the careful side: measured again, replaced.
    StoreForms wrong;
    // Taken at their word, these forms would give the handle NoCreateOnlyWrites and
    // NoIfMatchWrites and deny it KeepsDeleteConditions. The checks after the connect expect the
    // reverse of all three, which only a new measurement can bring.
    wrong.create_only = StoreForms::Condition::NotImplemented;
    wrong.if_match = StoreForms::Condition::Ignored;
    wrong.delete_if_match = StoreForms::Condition::Ignored;
    ASSERT_TRUE(keep_store_forms(moto_.endpoint(), bucket_, wrong).ok());
    AppState state;
    ASSERT_TRUE(connect_workspace(state, params("pw"), fast_options()).ok());
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::NoCreateOnlyWrites));
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::NoIfMatchWrites));
    EXPECT_TRUE(session_has(state, ServiceQuirks::Quirk::KeepsDeleteConditions));
    EXPECT_EQ(load_kept_store_forms(moto_.endpoint(), bucket_), moto_forms);
  }
  {
    // The probe's requests fail: the connect goes on, and the kept forms may
    // only make the handle careful.
    testing::FaultServer server;
    server.set_handler([&](const testing::RecordedRequest& r, std::size_t) {
      // Only the probe's own keys fail; the access test, salt and check requests are forwarded, so
      // the connect can still succeed.
      if (r.path.find("/.tavilund/.condition-test-") != std::string::npos) {
        return testing::answer(503);
      }
      return testing::forward_request(r, moto_.endpoint());
    });
    // The forms are kept per endpoint and bucket, so they are stored under the fault server's
    // address, the one this connect uses.
    ASSERT_TRUE(keep_store_forms(server.endpoint(), bucket_, moto_forms).ok());
    SetupParams p = params("pw");
    p.endpoint = server.endpoint();
    AppState state;
    ::testing::internal::CaptureStderr();
    auto r = connect_workspace(state, std::move(p), fast_options());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    // The kept forms say that deletes keep their condition, but nothing confirmed it this time, so
    // the handle must not claim it.
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::KeepsDeleteConditions));
    // A measurement that failed has nothing to put in their place, so the kept forms stay as they
    // were.
    EXPECT_EQ(load_kept_store_forms(server.endpoint(), bucket_), moto_forms);
  }
}

// On the Ceph gateway: the first connect learns that If-Match takes the bare
// tag and that deletes ignore their condition, and keeps both; the next
// connect tries the bare form first. A kept "deletes keep their condition"
// (wrong here) is measured again and never reaches the handle, so a lock
// is never deleted by its tag alone on this service.
TEST(ConnectOnTheGateway, LearnsTheFormsOnceAndNeverTrustsAWrongKeptOne) {
  // Null when no gateway can be had; the test is then skipped with the reason.
  auto* rgw = testing::CephRgw::shared();
  if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
  testing::MemberHome home;
  const std::string bucket = rgw->create_bucket();
  std::mutex mu;
  std::size_t own_tag_tries = 0;
  testing::FaultServer server;
  server.set_handler([&](const testing::RecordedRequest& r, std::size_t) {
    // Strips the quotes, so the quoted and the bare form of a tag are counted alike.
    const std::string tag = bare_etag(r.header("if-match"));
    // Writes without an If-Match, or with a tag of 32 zeros, are forwarded but not counted.
    if (r.method == "PUT" && !tag.empty() && tag != std::string(32, '0')) {
      std::lock_guard<std::mutex> held(mu);
      ++own_tag_tries;
    }
    return testing::forward_request(r, rgw->endpoint());
  });
  // One connect from a fresh AppState, with the count set to zero before it. What carries over
  // from call to call is the kept forms in the home and the contents of the bucket.
  auto connect = [&] {
    {
      // Held in a block of its own: the handler takes the same mutex while the connect runs, so
      // keeping it longer would block the forwarded writes and with them the connect.
      std::lock_guard<std::mutex> held(mu);
      own_tag_tries = 0;
    }
    AppState state;
    auto r = connect_workspace(
        state,
        SetupParams{server.endpoint(), bucket, rgw->account().access_key, rgw->account().secret_key,
                    rgw->region(), std::string("pw"), "Ana", "timed", 2, std::nullopt},
        fast_options());
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(session_has(state, ServiceQuirks::Quirk::BareIfMatchTag));
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::KeepsDeleteConditions));
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::NoCreateOnlyWrites));
    EXPECT_FALSE(session_has(state, ServiceQuirks::Quirk::NoIfMatchWrites));
    std::lock_guard<std::mutex> held(mu);
    // The value is copied out before the lock is released.
    return own_tag_tries;
  };
  EXPECT_EQ(connect(), 2u);  // quoted refused, bare taken
  StoreForms kept = load_kept_store_forms(server.endpoint(), bucket);
  EXPECT_EQ(kept.if_match_tag, StoreForms::TagForm::Bare);
  EXPECT_EQ(kept.delete_if_match, StoreForms::Condition::Ignored);
  // The bare form is now the kept one and is tried first, so the refused quoted attempt falls away
  // and two tries become one.
  EXPECT_EQ(connect(), 1u);

  kept.delete_if_match = StoreForms::Condition::Kept;
  ASSERT_TRUE(keep_store_forms(server.endpoint(), bucket, kept).ok());
  // Still one try, so the kept tag form goes on serving as the first guess, while the false delete
  // form is measured again: the checks inside connect() find it missing from the handle, and the
  // kept value turns back to Ignored.
  EXPECT_EQ(connect(), 1u);
  EXPECT_EQ(load_kept_store_forms(server.endpoint(), bucket).delete_if_match,
            StoreForms::Condition::Ignored);
}

}  // namespace
}  // namespace tavilund
