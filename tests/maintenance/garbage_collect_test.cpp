#include "maintenance/garbage_collect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/lock_test_util.hpp"
#include "lib/time.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/staleness.hpp"

namespace tavilund {
namespace {

using testing::blob_key_of;

const std::string kLive = "aaaaaaaaaaa1";
const std::string kOrphan = "bbbbbbbbbbb2";

// The age at which the store's dates alone make an unlisted blob an orphan:
// a day and the margin for a store's clocks.
constexpr std::int64_t kOrphanAge = kOrphanBlobStaleAge.seconds + kStoreClockMargin.seconds;
// The same for a lock object or a history of an identifier no entry lists.
constexpr std::int64_t kOrphanRecordAge = kGcMinOrphanAgeSeconds + kStoreClockMargin.seconds;

TEST(IsOrphanBlob, OnlyUnlistedBlobsOlderThanADayAreOrphans) {
  const UtcTime now{1'000'000, 0};
  const LiveBlobKeys live{".tavilund/files/" + kLive};
  struct Case {
    std::string key;
    std::optional<UtcTime> modified;
    bool orphan;
  };
  const std::string other = ".tavilund/files/" + kOrphan;
  const Case cases[] = {
      {other, UtcTime{1'000'000 - kOrphanAge, 0}, false},
      {other, UtcTime{1'000'000 - kOrphanAge - 1, 0}, true},
      {other, UtcTime{1'000'000 - 600, 0}, false},  // a store's clock ten minutes off
      {other, UtcTime{0, 0}, true},
      {other, UtcTime{1'000'000 + 1000, 0}, false},  // ahead of the store's answer
      {other, std::nullopt, false},
      {".tavilund/files/" + kLive, UtcTime{0, 0}, false},
      {".tavilund/files/" + kLive + " ", UtcTime{0, 0}, true},  // byte for byte
      {".tavilund/files/nested/key", UtcTime{0, 0}, true},
  };
  testing::MemoryWorkspace ws;
  for (const auto& c : cases) {
    auto member = ws.member("Ann");  // one that never saw it before
    EXPECT_EQ(is_orphan_blob(member->view(), live, ListedObject{c.key, c.modified, "\"t\"", now}),
              c.orphan)
        << c.key;
  }
  auto member = ws.member("Ann");
  EXPECT_TRUE(is_orphan_blob(member->view(), {},
                             ListedObject{".tavilund/files/" + kLive, UtcTime{0, 0}, {}, now}));

  // Seen by this member, without any date: an orphan once it has seen the
  // same tag for more than a day.
  const ListedObject undated{other, std::nullopt, "\"t\"", std::nullopt};
  EXPECT_FALSE(is_orphan_blob(member->view(), live, undated));
  member->clock().advance(kOrphanBlobStaleAge);
  EXPECT_FALSE(is_orphan_blob(member->view(), live, undated));
  member->clock().advance(Duration::from_seconds(1));
  EXPECT_TRUE(is_orphan_blob(member->view(), live, undated));
  // Written again meanwhile: a new tag, seen for the first time.
  EXPECT_FALSE(is_orphan_blob(member->view(), live,
                              ListedObject{other, std::nullopt, "\"u\"", std::nullopt}));
}

// A workspace on the memory store, whose clock the test moves: the store
// dates its listings, and an object's last-modified time, by that clock.
class GarbageCollect : public ::testing::Test {
 protected:
  void put_blob(const std::string& key) { testing::put_text(member->storage(), key, "blob"); }
  UtcTime last_modified(const std::string& key) {
    auto listed = list_prefix(member->storage(), key);
    EXPECT_TRUE(listed.ok() && listed->size() == 1 && (*listed)[0].last_modified);
    return listed.ok() && !listed->empty() ? *(*listed)[0].last_modified : UtcTime{};
  }
  // The store answers from now on as if its clock read `t`.
  void list_at(UtcTime t) { store_clock.set(t); }
  // The store's clock and the member's far enough past the time the store was
  // set up at for the store's dates to make a blob written then an orphan.
  void later() {
    list_at(testing::seconds_from_now(kOrphanAge + 1));
    member->clock().set(testing::seconds_from_now(kOrphanAge + 1));
  }
  Result<std::uint32_t, AppError> run() {
    ::testing::internal::CaptureStderr();
    auto r = garbage_collect(member->view());
    lines = ::testing::internal::GetCapturedStderr();
    return r;
  }

  ManualClock store_clock{testing::kTestNow};
  testing::MemoryWorkspace ws{{}, &store_clock};
  std::unique_ptr<testing::Member> member = ws.member("Ann");
  std::string lines;
};

TEST_F(GarbageCollect, DeletesUnlistedBlobsOnlyOnceTheStoreSaysTheyAreOlderThanADayAndAnHour) {
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  const std::string odd_key = ".tavilund/files/not-an-id/x";
  put_blob(blob_key_of(kLive));
  put_blob(blob_key_of(kOrphan));
  store_clock.set(testing::seconds_from_now(1));
  put_blob(odd_key);
  const UtcTime stamp = last_modified(blob_key_of(kOrphan));
  const UtcTime odd_stamp = last_modified(odd_key);
  ASSERT_EQ(odd_stamp.seconds, stamp.seconds + 1);

  // The member's clock two days ahead decides nothing: the store's says a
  // day and an hour. (Her steady clock stays where it was from now on.)
  member->clock().set(UtcTime{stamp.seconds + 2 * 86'400, 0});
  list_at(UtcTime{stamp.seconds + kOrphanAge, 0});
  auto kept = run();
  ASSERT_TRUE(kept.ok()) << display(kept.error());
  EXPECT_EQ(*kept, 0u);
  EXPECT_EQ(lines, "");
  EXPECT_TRUE(testing::exists(member->storage(), blob_key_of(kOrphan)));

  // The other object, stored a second later, is not old enough by then.
  list_at(UtcTime{stamp.seconds + kOrphanAge + 1, 0});
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(lines, "[tavilund] GC: deleted 1 orphaned blobs\n");
  EXPECT_FALSE(testing::exists(member->storage(), blob_key_of(kOrphan)));
  EXPECT_TRUE(testing::exists(member->storage(), odd_key));

  // Any other object under the prefix goes once it is old enough.
  list_at(UtcTime{odd_stamp.seconds + kOrphanAge + 1, 0});
  auto rest = run();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, 1u);
  EXPECT_FALSE(testing::exists(member->storage(), odd_key));
  EXPECT_TRUE(testing::exists(member->storage(), blob_key_of(kLive)));
  EXPECT_FALSE(testing::exists(member->storage(), std::string(kManifestLockKey)));
}

// A lock object or a history of an identifier no entry lists belongs to no
// file (a delete that ended after its commit leaves them); a staging object
// an hour old belongs to a check-in that did not finish. They go, judged by
// the store's dates like the blobs; those of listed files stay.
TEST_F(GarbageCollect, RecordsOfUnlistedFilesAndOldStagedContentGoWhileListedFilesKeepTheirs) {
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  const std::vector<std::string> orphaned{lock_key(kOrphan), history_key(kOrphan)};
  const std::vector<std::string> kept{lock_key(kLive), history_key(kLive)};
  const std::string staged = ".tavilund/staging/" + kLive + ".0f3c";
  for (const auto& key : orphaned) testing::put_text(member->storage(), key, "{}");
  for (const auto& key : kept) testing::put_text(member->storage(), key, "{}");
  testing::put_text(member->storage(), staged, "sealed");
  UtcTime newest{};
  for (const auto& key : orphaned) newest = std::max(newest, last_modified(key));

  list_at(UtcTime{newest.seconds + kOrphanRecordAge + 1, 0});
  auto first = run();
  ASSERT_TRUE(first.ok()) << display(first.error());
  EXPECT_EQ(*first, 0u) << "records are not counted as blobs";
  EXPECT_EQ(lines, "[tavilund] GC: deleted 2 records of files no longer listed\n");
  for (const auto& key : orphaned) EXPECT_FALSE(testing::exists(member->storage(), key)) << key;
  for (const auto& key : kept) EXPECT_TRUE(testing::exists(member->storage(), key)) << key;
  EXPECT_TRUE(testing::exists(member->storage(), staged)) << "younger than an hour";

  list_at(UtcTime{
      last_modified(staged).seconds + kGcStagingMinAgeSeconds + kStoreClockMargin.seconds + 1, 0});
  auto later = run();
  ASSERT_TRUE(later.ok()) << display(later.error());
  EXPECT_EQ(lines, "[tavilund] GC: deleted 1 staged contents of unfinished check-ins\n");
  EXPECT_FALSE(testing::exists(member->storage(), staged));
  for (const auto& key : kept) EXPECT_TRUE(testing::exists(member->storage(), key)) << key;
}

// An upload's blob waits minutes for its entry (a long batch): a member whose
// clock runs ahead must not take it for an old orphan, nor a store whose
// answers are dated minutes after the clock that dated the blob; one whose
// clock lags must not keep a truly old one forever.
TEST_F(GarbageCollect, NoClockMinutesOffMakesAFreshBlobAnOrphan) {
  testing::seed_manifest(*member, testing::manifest_of({}));
  put_blob(blob_key_of(kOrphan));
  const UtcTime stamp = last_modified(blob_key_of(kOrphan));
  member->clock().set(UtcTime{stamp.seconds + 3'600, 0});
  list_at(UtcTime{stamp.seconds + 600, 0});  // its listing's Date ten minutes on
  auto kept = run();
  ASSERT_TRUE(kept.ok()) << display(kept.error());
  EXPECT_EQ(*kept, 0u);
  EXPECT_TRUE(testing::exists(member->storage(), blob_key_of(kOrphan)));

  member->clock().set(UtcTime{0, 0});
  list_at(UtcTime{stamp.seconds + kOrphanAge + 1, 0});
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, 1u);
  EXPECT_FALSE(testing::exists(member->storage(), blob_key_of(kOrphan)));
}

// A clean-up that saw an unlisted blob before counts the time since on its
// own clock: a day of it unchanged makes it an orphan, whatever the store's
// dates.
TEST_F(GarbageCollect, ABlobSeenUnchangedForADayIsAnOrphan) {
  testing::seed_manifest(*member, testing::manifest_of({}));
  put_blob(blob_key_of(kOrphan));
  auto first = run();
  ASSERT_TRUE(first.ok()) << display(first.error());
  EXPECT_EQ(*first, 0u);
  member->clock().advance(kOrphanBlobStaleAge);
  ASSERT_EQ(*run(), 0u);
  member->clock().advance(Duration::from_seconds(1));
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, 1u);
  EXPECT_FALSE(testing::exists(member->storage(), blob_key_of(kOrphan)));
}

TEST_F(GarbageCollect, AnEmptyManifestMakesEveryOldBlobAnOrphan) {
  testing::seed_manifest(*member, testing::manifest_of({}));
  put_blob(blob_key_of(kLive));
  list_at(UtcTime{last_modified(blob_key_of(kLive)).seconds + kOrphanAge + 1, 0});
  auto deleted = run();
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1u);
}

TEST_F(GarbageCollect, AMissingManifestDeletesNothing) {
  put_blob(blob_key_of(kOrphan));
  list_at(UtcTime{last_modified(blob_key_of(kOrphan)).seconds + 100'000, 0});
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display(refused.error()),
            "Refusing to clean up: the workspace manifest is missing from the bucket.");
  EXPECT_TRUE(testing::exists(member->storage(), blob_key_of(kOrphan)));
}

TEST_F(GarbageCollect, AManifestThatDoesNotDecryptDeletesNothing) {
  testing::put_text(member->storage(), std::string(kManifestKey), std::string(80, 'x'));
  put_blob(blob_key_of(kOrphan));
  list_at(UtcTime{last_modified(blob_key_of(kOrphan)).seconds + 100'000, 0});
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display(refused.error()),
            "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
            "is corrupted.");
  EXPECT_TRUE(testing::exists(member->storage(), blob_key_of(kOrphan)));
}

// Another member commits an entry naming an old blob while the listing runs:
// the blob that entry names by the time of the deletes is kept.
TEST_F(GarbageCollect, ABlobThatAnEntryNamesByTheTimeOfTheDeletesIsKept) {
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  const std::string reused = blob_key_of(kOrphan);
  testing::put_text(ws.store(), reused, "an old blob that an upload is about to reuse");
  later();
  auto other = ws.member("Bo");
  std::atomic<bool> committed{false};
  ws.store().at(OpMatch{StoreOp::List, "", true}, OpWhen::Before, [&] {
    committed = true;
    auto added = change_manifest(other->view(), [&](Manifest& m) -> Status<AppError> {
      m.files[kOrphan] = testing::entry("reused.txt");
      return kOk;
    });
    EXPECT_TRUE(added.ok()) << display(added.error());
  });
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_TRUE(committed.load());
  EXPECT_EQ(*deleted, 0u);
  EXPECT_TRUE(testing::exists(ws.store(), reused));
}

// Deletes that take their time (half a second each by the member's clock,
// 32 at once): every delete runs under a manifest lock younger than the 30 s
// after which another member may take it over, because the run gives the
// lock up and takes it again between groups.
TEST_F(GarbageCollect, ALongRunNeverDeletesUnderALockOldEnoughToBeTakenOver) {
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  constexpr int kOrphans = 100;
  for (int i = 0; i < kOrphans; ++i) put_blob(blob_key_of(fmt::format("{:012x}", i + 1)));
  later();
  std::atomic<int> deletes{0};
  std::atomic<int> unguarded{0};
  ws.store().at_each(OpMatch{StoreOp::Delete, ".tavilund/files/", true}, OpWhen::Before, [&] {
    ++deletes;
    const auto lock = testing::get_text(ws.store(), std::string(kManifestLockKey));
    const auto body = lock ? nlohmann::json::parse(*lock, nullptr, false) : nlohmann::json();
    const auto at = body.is_object() && body.contains("locked_at")
                        ? parse_rfc3339(body["locked_at"].get<std::string>())
                        : parse_rfc3339("");
    const auto age = at.ok() ? checked_diff(member->clock().now(), *at) : std::nullopt;
    if (!age || *age > kManifestLockStaleAge) ++unguarded;
    member->clock().advance(Duration::from_nanos(500'000'000));
  });
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, static_cast<std::uint32_t>(kOrphans));
  EXPECT_EQ(deletes.load(), kOrphans);
  EXPECT_EQ(unguarded.load(), 0) << " deletes under a stale lock";
  EXPECT_FALSE(testing::exists(ws.store(), std::string(kManifestLockKey)));
}

TEST_F(GarbageCollect, OrphansAreLeftAloneWhileAnotherMemberHoldsTheManifestLock) {
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  put_blob(blob_key_of(kOrphan));
  later();
  testing::put_text(ws.store(), std::string(kManifestLockKey),
                    manifest_lock_body(member->clock().now(), "Bo", "token-of-bo"));
  auto refused = run();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display(refused.error()), std::string(kWorkspaceBusyText));
  EXPECT_TRUE(testing::exists(ws.store(), blob_key_of(kOrphan)));
}

// A removal the service refuses, on the in-memory bucket behind the fault
// server (whose listing dates every object kTestNow, while its clock reads
// a day, an hour and a second later): the refusal's wording is the one its
// HTTP answer gives. The handle has not measured the service, so an orphan
// is written over with an empty object by its tag rather than deleted.
class GarbageCollectFake : public ::testing::Test {
 protected:
  GarbageCollectFake() {
    bucket.set_date(testing::seconds_from_now(kOrphanAge + 1));
    member->clock().set(testing::seconds_from_now(kOrphanAge + 1));
    testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  }
  Result<std::uint32_t, AppError> run() {
    ::testing::internal::CaptureStderr();
    auto r = garbage_collect(member->view());
    lines = ::testing::internal::GetCapturedStderr();
    return r;
  }

  testing::FakeBucket bucket;
  std::unique_ptr<testing::Member> member =
      std::make_unique<testing::Member>(bucket.storage(), MasterKey::generate(), "Ann");
  std::string lines;
};

TEST_F(GarbageCollectFake, AFailedDeleteIsReportedAndTheOthersStillCount) {
  const std::string bad = blob_key_of("000000000001");
  const std::string good = blob_key_of("000000000002");
  bucket.put(bad, "x");
  bucket.put(good, "x");
  bucket.set_override(
      [&](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
        const bool removal = r.method == "DELETE" || r.method == "PUT";
        if (!removal || bucket.key_of(r) != bad) return std::nullopt;
        testing::FaultResponse denied;
        denied.status = 403;
        denied.body = "<Error><Code>AccessDenied</Code><Message>no</Message></Error>";
        return denied;
      });
  auto deleted = run();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, 1u);
  const std::string failed = "[tavilund] GC: failed to delete orphan " + bad +
                             ": S3 operation failed: HTTP 403 \u2014 Access denied. Check that "
                             "your access key and secret key are correct.\n";
  EXPECT_NE(lines.find(failed + "[tavilund] GC: deleted 1 orphaned blobs\n"), std::string::npos)
      << lines;
  EXPECT_EQ(bucket.body(bad), "x");
  EXPECT_EQ(bucket.body(good).value_or("gone").size(), 0u);
}

// On the memory store, whose clock reads a day, an hour and a second past the time it
// stored the blobs: the deletes pile up at the store until 32 are under way at
// once.
TEST(GarbageCollectInProcess, AtMostThirtyTwoDeletesAreInFlight) {
  ManualClock store_clock(testing::kTestNow);
  testing::MemoryWorkspace ws({}, &store_clock);
  auto member = ws.member("Ann");
  member->clock().set(testing::seconds_from_now(kOrphanAge + 1));
  testing::seed_manifest(*member, testing::manifest_of({{kLive, testing::entry("live.txt")}}));
  for (int i = 0; i < 70; ++i) {
    testing::put_text(ws.store(), blob_key_of(fmt::format("{:012x}", i + 1)), "x");
  }
  store_clock.set(testing::seconds_from_now(kOrphanAge + 1));
  testing::PileUp deletes(32, 70);
  ws.store().at_each(OpMatch{StoreOp::Delete, ".tavilund/files/", true}, OpWhen::Before,
                     [&] { deletes.arrive(); });
  ::testing::internal::CaptureStderr();
  auto deleted = garbage_collect(member->view());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(*deleted, 70u);
  EXPECT_LE(deletes.most(), 32);
  EXPECT_GT(deletes.most(), 1);
}

}  // namespace
}  // namespace tavilund
