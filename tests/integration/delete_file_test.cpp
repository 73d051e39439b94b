#include "locks/delete_file.hpp"

#include <gtest/gtest.h>

#include "crypto/envelope.hpp"
#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/store_clock_proxy.hpp"
#include "fixtures/upload_test_util.hpp"
#include "locks/checkout.hpp"
#include "locks/file_listing.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/object_keys.hpp"
#include "support/read_limit.hpp"
#include "support/temp_dir.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::MotoWorkspace;
using testing::RecordedRequest;
using testing::seconds_from_now;

const std::string kId = "aaaaaaaaaaa1";

class DeleteFileMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::seed_manifest(*ann_, testing::manifest_of({{kId, testing::entry("a.txt")},
                                                        {"aaaaaaaaaaa2", testing::entry("b")}}));
    testing::put_text(ann_->storage(), blob_key(), "sealed content");
    testing::put_text(ann_->storage(), history_key(kId), "{}\n");
  }
  std::string blob_key() const { return std::string(kBlobKeyPrefix) + kId; }
  bool listed() {
    auto m = fetch_manifest(ann_->view());
    EXPECT_TRUE(m.ok());
    return m.ok() && m->files.count(kId) == 1;
  }
  void expect_all_remain() {
    EXPECT_TRUE(listed());
    EXPECT_TRUE(testing::exists(ann_->storage(), blob_key()));
    EXPECT_TRUE(testing::exists(ann_->storage(), history_key(kId)));
  }
  // Unlisted, its lock and history gone; its blob is left to the clean-up.
  void expect_all_gone() {
    EXPECT_FALSE(listed());
    EXPECT_TRUE(testing::exists(ann_->storage(), blob_key()));
    EXPECT_FALSE(testing::exists(ann_->storage(), history_key(kId)));
    EXPECT_FALSE(testing::exists(ann_->storage(), lock_key(kId)));
  }

  MotoWorkspace ws_;
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
};

TEST_F(DeleteFileMoto, AFileWithoutALockIsRemovedWithItsObjects) {
  ASSERT_TRUE(delete_file(ann_->view(), kId).ok());
  expect_all_gone();
  auto m = fetch_manifest(ann_->view());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->files.count("aaaaaaaaaaa2"), 1u);
  EXPECT_FALSE(testing::exists(ann_->storage(), std::string(kManifestLockKey)));
}

TEST_F(DeleteFileMoto, TheLockDecidesWhetherTheDeleteMayGoAhead) {
  struct Case {
    std::string what;
    std::optional<LockFile> lock;
    std::optional<std::string> raw;
    std::string text;  // "" when the delete goes ahead
  };
  const std::string refused = "Cannot delete \u2014 file is being edited by Bo";
  const std::vector<Case> cases = {
      {"own lock", testing::timed_lock(kId, "Ann", seconds_from_now(100)), {}, ""},
      {"other's indefinite lock",
       testing::indefinite_lock(kId, "Bo", seconds_from_now(-99999)),
       {},
       refused},
      {"a name differing by a blank",
       testing::timed_lock(kId, "Ann ", seconds_from_now(100)),
       {},
       "Cannot delete \u2014 file is being edited by Ann "},
      {"text that is no lock", {}, "not a lock", ""},
      {"bytes that are not text", {}, "\xff\xfe", ""},
      {"a lock naming another file",
       testing::timed_lock("bbbbbbbbbbbb", "Bo", seconds_from_now(100)),
       {},
       ""},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.lock) testing::put_lock(ann_->storage(), *c.lock, lock_key(kId));
    if (c.raw) testing::put_text(ann_->storage(), lock_key(kId), *c.raw);
    auto deleted = delete_file(ann_->view(), kId);
    if (c.text.empty()) {
      EXPECT_TRUE(deleted.ok()) << c.what << ": " << display(deleted.error());
      expect_all_gone();
    } else {
      ASSERT_FALSE(deleted.ok()) << c.what;
      EXPECT_EQ(display(deleted.error()), c.text) << c.what;
      expect_all_remain();
      EXPECT_TRUE(testing::exists(ann_->storage(), lock_key(kId))) << c.what;
    }
  }
}

// Another member's timed lock stops a delete until 300 seconds after its
// expiry and the margin for a store's clocks, by the store's dates: neither
// member's clock decides.
TEST(DeleteFileMemory, AnExpiredLockOfAnotherMemberStopsTheDeleteOnlyWithinItsGrace) {
  struct Case {
    std::int64_t expired_ago;
    bool refused;
  };
  const std::int64_t grace = 300 + kStoreClockMargin.seconds;
  for (const Case c : {Case{grace, true}, Case{grace + 1, false}}) {
    SCOPED_TRACE(c.expired_ago);
    testing::MemoryWorkspace ws;
    auto ann = ws.member("Ann");
    ann->clock().set(seconds_from_now(c.refused ? 86'400 : -86'400));
    testing::seed_manifest(*ann, testing::manifest_of({{kId, testing::entry("a.txt")}}));
    testing::put_lock_written(ws, testing::timed_lock(kId, "Bo", seconds_from_now(-c.expired_ago)));
    auto deleted = delete_file(ann->view(), kId);
    if (c.refused) {
      ASSERT_FALSE(deleted.ok());
      EXPECT_EQ(display(deleted.error()), "Cannot delete \u2014 file is being edited by Bo");
    } else {
      EXPECT_TRUE(deleted.ok()) << display(deleted.error());
      EXPECT_FALSE(testing::exists(ws.store(), lock_key(kId)));
    }
  }
}

TEST_F(DeleteFileMoto, AnUnlistedIdentifierSucceedsAndRewritesTheManifest) {
  auto before = get_object(ann_->storage(), std::string(kManifestKey), kTestReadLimit);
  ASSERT_TRUE(delete_file(ann_->view(), "ffffffffffff").ok());
  auto after = get_object(ann_->storage(), std::string(kManifestKey), kTestReadLimit);
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_NE(before.value(), after.value());  // sealed again with a fresh nonce
  EXPECT_TRUE(listed());
}

TEST_F(DeleteFileMoto, AnIdentifierThatCannotNameAKeyIsNotFound) {
  for (const std::string id : {"", "AAAAAAAAAAA1", "aaaaaaaaaaa", "../../../x", "aaaaaaaaaaa1 "}) {
    auto deleted = delete_file(ann_->view(), id);
    ASSERT_FALSE(deleted.ok()) << id;
    EXPECT_EQ(display(deleted.error()), "File not found: " + id);
  }
  expect_all_remain();
}

// When the manifest cannot be changed, the blob, the lock object and the
// history all stay, so the file is still whole.
TEST_F(DeleteFileMoto, ABusyManifestLockLeavesTheFileWhole) {
  testing::put_text(ann_->storage(), std::string(kManifestLockKey),
                    manifest_lock_body(testing::kTestNow, "Bo", "theirs"));
  testing::put_lock(ann_->storage(), testing::timed_lock(kId, "Ann", seconds_from_now(100)));
  auto deleted = delete_file(ann_->view(), kId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(display(deleted.error()), std::string(kWorkspaceBusyText));
  expect_all_remain();
  EXPECT_TRUE(testing::exists(ann_->storage(), lock_key(kId)));
}

TEST(DeleteFileFault, ALockThatCannotBeReadFailsTheDeleteWithItsStorageText) {
  FakeBucket bucket;
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "GET" && bucket.key_of(r) == lock_key(kId)) return testing::access_denied();
    return std::nullopt;
  });
  auto deleted = delete_file(ann.view(), kId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(display(deleted.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
      << display(deleted.error());
  for (const auto& r : bucket.requests()) EXPECT_NE(r.method, "DELETE");
}

// The lock goes before the entry and the history after it, each by the tag
// its look found; the blob is never removed. A lock that cannot be released
// fails the delete with its storage text, the file still listed and its
// index untouched; a history that cannot be removed once the entry is gone
// stays for the clean-up, and the delete succeeds.
TEST(DeleteFileFault, ARemovalThatFailsLeavesTheFileListedOnlyBeforeTheEntryGoes) {
  struct Case {
    const char* what;
    std::string refused_key;
    bool deleted;
  };
  const Case cases[] = {
      {"the lock's release refused", lock_key(kId), false},
      {"the history's removal refused", history_key(kId), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBucket bucket;
    const MasterKey key = MasterKey::generate();
    Member ann(bucket.storage(), key, "Ann");
    testing::seed_manifest(ann, testing::manifest_of({{kId, testing::entry("a.txt")}}));
    testing::put_lock(ann.storage(), testing::timed_lock(kId, "Ann", seconds_from_now(100)));
    testing::put_text(ann.storage(), std::string(kBlobKeyPrefix) + kId, "sealed content");
    testing::put_text(ann.storage(), history_key(kId), "{}\n");
    const auto manifest_before = bucket.body(std::string(kManifestKey));
    const std::size_t set_up = bucket.requests().size();
    bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
      const bool removal = r.method == "DELETE" || r.method == "PUT";
      if (removal && bucket.key_of(r) == c.refused_key) return testing::access_denied();
      return std::nullopt;
    });
    ::testing::internal::CaptureStderr();
    auto outcome = delete_file(ann.view(), kId);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bucket.body(std::string(kBlobKeyPrefix) + kId), "sealed content");
    EXPECT_EQ(bucket.body(history_key(kId)), "{}\n");
    if (!c.deleted) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(display(outcome.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
          << display(outcome.error());
      EXPECT_EQ(bucket.body(std::string(kManifestKey)), manifest_before);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << display(outcome.error());
    EXPECT_EQ(testing::stored_entry(ann, kId).name, "");
    // The lock went by its tag before the index was saved, the history by its
    // tag after; nothing was sent to the blob.
    std::vector<std::string> order;
    const auto requests = bucket.requests();
    for (std::size_t i = set_up; i < requests.size(); ++i) {
      const RecordedRequest& r = requests[i];
      const std::string k = bucket.key_of(r);
      if ((r.method == "PUT" || r.method == "DELETE") && k != kManifestLockKey) {
        EXPECT_TRUE(k == kManifestKey || !r.header("if-match").empty()) << r.method << " " << k;
        if (order.empty() || order.back() != k) order.push_back(k);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{lock_key(kId), std::string(kManifestKey),
                                               history_key(kId)}));
  }
}

TEST(DeleteFileFault, ALockTakenJustBeforeTheManifestChangeStillRefusesTheDelete) {
  FakeBucket bucket;
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");
  auto text = serialize_lock_file(testing::timed_lock(kId, "Bo", seconds_from_now(100)));
  int lock_reads = 0;
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "GET" && bucket.key_of(r) == lock_key(kId) && ++lock_reads == 2) {
      FaultResponse f;
      f.body = text.value();
      return f;  // Bo checked the file out after the first look
    }
    return std::nullopt;
  });
  auto deleted = delete_file(ann.view(), kId);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(display(deleted.error()), "Cannot delete \u2014 file is being edited by Bo");
  EXPECT_EQ(lock_reads, 2);
  for (const auto& r : bucket.requests()) {
    EXPECT_FALSE(r.method == "PUT" && bucket.key_of(r) == kManifestKey);
  }
  EXPECT_FALSE(bucket.body(std::string(kManifestLockKey)).has_value());
}

// Ann deletes a file through a proxy; Bo uploads the same content (same
// identifier, same blob) while her delete removes the file's history, once
// the entry is gone. His entry must never be left without its blob.
TEST(DeleteFileRace, AnUploadOfTheSameContentDuringTheDeleteNeverLosesItsBlob) {
  using When = testing::InterleavingProxy::When;
  MotoWorkspace ws;
  testing::InterleavingProxy proxy;
  Member ann(proxy.storage(ws.bucket()), ws.key(), "Ann");
  auto bo = ws.member("Bo");
  testing::TempDir dir("delete-race");
  auto first = upload_file(bo->view(), testing::write_source(dir / "a.txt", "shared content"), "");
  ASSERT_TRUE(first.ok()) << display(first.error());
  const std::string id = *first;
  testing::put_text(bo->storage(), history_key(id), "{}\n");

  std::optional<AppResult<std::string>> during;
  const auto again = testing::write_source(dir / "again.txt", "shared content");
  // The removal by tag: a DELETE If-Match, or where the store is not known to
  // keep a delete's condition the empty object written over it If-Match.
  const char* removal = ann.storage().keeps_delete_conditions() ? "DELETE" : "PUT";
  proxy.on(removal, history_key(id), When::Before,
           [&] { during.emplace(upload_file(bo->view(), again, "")); });
  auto deleted = delete_file(ann.view(), id);
  ASSERT_TRUE(proxy.fired());
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  ASSERT_TRUE(during.has_value());

  // The index no longer listed the file: the upload reused the blob it found.
  ASSERT_TRUE(during->ok()) << display(during->error());
  EXPECT_EQ(**during, id);
  auto manifest = fetch_manifest(bo->view());
  ASSERT_TRUE(manifest.ok());
  ASSERT_EQ(manifest->files.count(id), 1u);
  auto blob = get_object(bo->storage(), std::string(kBlobKeyPrefix) + id, kTestReadLimit);
  ASSERT_TRUE(blob.ok()) << "the new entry has no blob";
  auto plain = decrypt_envelope(*blob, ws.key());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(to_string(*plain), "shared content");
}

// A file's entry goes without its records (a member whose checkout raced a
// delete writes a lock on a file the index no longer lists): its lock object
// and history stay behind. A later upload of the same content gets the same
// identifier; the new file starts clean, with no lock and no history of the
// old one.
TEST(DeleteFileInterrupted, ARecordLeftBehindNeverReachesTheNextFileOfItsIdentifier) {
  MotoWorkspace ws;
  testing::Desk ann{ws.member("Ann")};
  testing::Desk bo{ws.member("Bo")};
  testing::TempDir dir("delete-interrupted");
  const auto source = testing::write_source(dir / "plan.txt", "shared plan");
  auto first = upload_file(ann.member().view(), source, "");
  ASSERT_TRUE(first.ok()) << display(first.error());
  const std::string id = *first;
  ASSERT_TRUE(perform_checkout(ann.view(), id, LockType::Timed).ok());
  testing::seed_manifest(ann.member(), testing::manifest_of({}));
  ASSERT_TRUE(testing::exists(bo.storage(), lock_key(id)));
  ASSERT_TRUE(testing::exists(bo.storage(), history_key(id)));

  auto again = upload_file(bo.member().view(), source, "");
  ASSERT_TRUE(again.ok()) << display(again.error());
  ASSERT_EQ(*again, id);
  auto rows = list_files(bo.member().view());
  ASSERT_TRUE(rows.ok()) << display(rows.error());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<FileStatus::Available>((*rows)[0].status.v));
  EXPECT_TRUE(testing::history_of(bo.member(), id).empty());
  ASSERT_TRUE(perform_checkout(bo.view(), id, LockType::Timed).ok());
}

}  // namespace
}  // namespace tavilund
