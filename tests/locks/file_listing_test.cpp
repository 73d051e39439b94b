#include "locks/file_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixtures/lock_test_util.hpp"
#include "fixtures/session_test_util.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::RecordedRequest;
using testing::seconds_from_now;

const UtcTime kAt{1'741'079'707, 250'000'000};

TEST(SerializeFileInfo, WritesEachStatusWithItsFieldsAtTheRowsLevel) {
  FileInfo row{"0123456789ab", "a \"b\".txt", "docs", 5, "Ann", kAt, 3, {}};
  struct Case {
    FileStatus status;
    std::string tail;
  };
  const std::string head =
      "{\"file_id\":\"0123456789ab\",\"name\":\"a \\\"b\\\".txt\",\"folder\":\"docs\",\"size\":5,"
      "\"uploaded_by\":\"Ann\",\"uploaded_at\":\"2025-03-04T09:15:07.250+00:00\",\"version\":3,";
  const Case cases[] = {
      {FileStatus{FileStatus::Available{}}, "\"status\":\"Available\"}"},
      {FileStatus{FileStatus::LockedByYou{kAt, std::nullopt, LockType::Indefinite}},
       "\"status\":\"LockedByYou\",\"locked_at\":\"2025-03-04T09:15:07.250+00:00\","
       "\"expires_at\":null,\"lock_type\":\"Indefinite\"}"},
      {FileStatus{FileStatus::LockedByOther{"Bo", kAt, UtcTime{1'741'108'507, 1}, LockType::Timed}},
       "\"status\":\"LockedByOther\",\"locked_by\":\"Bo\",\"locked_at\":\"2025-03-04T09:15:07.250+"
       "00:00\",\"expires_at\":\"2025-03-04T17:15:07.000000001+00:00\",\"lock_type\":\"Timed\"}"},
      {FileStatus{FileStatus::LockedExpired{"Bo", UtcTime{1'741'079'707, 0}}},
       "\"status\":\"LockedExpired\",\"locked_by\":\"Bo\",\"locked_at\":\"2025-03-04T09:15:07+00:"
       "00\"}"},
  };
  for (const auto& c : cases) {
    row.status = c.status;
    EXPECT_EQ(file_list_json({row}), "[" + head + c.tail + "]");
  }
  EXPECT_EQ(file_list_json({}), "[]");
}

// The listing judges expiry by what it has seen of the lock (the staleness
// rule); the status then follows from it and from who holds the lock, byte
// for byte.
TEST(FileStatus, ExpiryAndOwnershipDecideTheStatus) {
  const LockFile mine = testing::timed_lock("0123456789ab", "Ann", seconds_from_now(60));
  const LockFile ann_blank = testing::timed_lock("0123456789ab", "Ann ", seconds_from_now(60));
  const LockFile other_case = testing::timed_lock("0123456789ab", "ann", seconds_from_now(60));
  const LockFile forever = testing::indefinite_lock("0123456789ab", "Bo", UtcTime{0, 0});

  EXPECT_EQ(
      status_of(mine, "Ann", false),
      (FileStatus{FileStatus::LockedByYou{mine.locked_at, mine.expires_at, LockType::Timed}}));
  EXPECT_EQ(status_of(mine, "Ann", true),
            (FileStatus{FileStatus::LockedExpired{"Ann", mine.locked_at}}));
  EXPECT_EQ(status_of(forever, "Ann", true),
            (FileStatus{FileStatus::LockedExpired{"Bo", UtcTime{0, 0}}}));
  EXPECT_TRUE(
      std::holds_alternative<FileStatus::LockedByOther>(status_of(ann_blank, "Ann", false).v));
  EXPECT_TRUE(
      std::holds_alternative<FileStatus::LockedByOther>(status_of(other_case, "Ann", false).v));
  EXPECT_EQ(status_of(forever, "Ann", false),
            (FileStatus{FileStatus::LockedByOther{"Bo", UtcTime{0, 0}, std::nullopt,
                                                  LockType::Indefinite}}));
}

class FileListingMemory : public ::testing::Test {
 protected:
  std::map<std::string, FileStatus> statuses() {
    auto rows = list_files(ann_->view());
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : display(rows.error()));
    std::map<std::string, FileStatus> out;
    if (rows.ok()) {
      for (auto& r : rows.value()) out.emplace(r.file_id, r.status);
    }
    return out;
  }

  testing::MemoryWorkspace ws_;
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
};

TEST_F(FileListingMemory, EveryEntryIsOneRowWithTheStatusOfItsLock) {
  testing::seed_manifest(*ann_, testing::manifest_of({
                                    {"aaaaaaaaaaa1", testing::entry("free.txt")},
                                    {"aaaaaaaaaaa2", testing::entry("mine.txt", "docs")},
                                    {"aaaaaaaaaaa3", testing::entry("theirs.txt")},
                                    {"aaaaaaaaaaa4", testing::entry("forever.txt")},
                                }));
  testing::put_lock(ann_->storage(),
                    testing::timed_lock("aaaaaaaaaaa2", "Ann", seconds_from_now(3600)));
  testing::put_lock(ann_->storage(),
                    testing::timed_lock("aaaaaaaaaaa3", "Bo", seconds_from_now(-300)));
  testing::put_lock(ann_->storage(),
                    testing::indefinite_lock("aaaaaaaaaaa4", "Bo", seconds_from_now(-9999999)));

  auto rows = list_files(ann_->view());
  ASSERT_TRUE(rows.ok()) << display(rows.error());
  ASSERT_EQ(rows->size(), 4u);
  std::map<std::string, FileInfo> by_id;
  for (auto& r : rows.value()) by_id.emplace(r.file_id, r);
  const FileInfo& mine = by_id.at("aaaaaaaaaaa2");
  EXPECT_EQ(mine.name, "mine.txt");
  EXPECT_EQ(mine.folder, "docs");
  EXPECT_EQ(mine.size, 5u);
  EXPECT_EQ(mine.uploaded_by, "Ann");
  EXPECT_EQ(mine.version, 1u);
  EXPECT_TRUE(std::holds_alternative<FileStatus::Available>(by_id.at("aaaaaaaaaaa1").status.v));
  EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByYou>(mine.status.v));
  EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByOther>(by_id.at("aaaaaaaaaaa3").status.v));
  EXPECT_EQ(by_id.at("aaaaaaaaaaa4").status,
            (FileStatus{FileStatus::LockedByOther{"Bo", seconds_from_now(-9999999), std::nullopt,
                                                  LockType::Indefinite}}));
}

// Expired by the store's dates: an hour past its expiry and the grace.
TEST_F(FileListingMemory, ALongExpiredLockShowsExpiredOnceAndIsDeletedInTheSameCall) {
  testing::seed_manifest(*ann_, testing::manifest_of({{"aaaaaaaaaaa1", testing::entry("a")}}));
  const LockFile lock = testing::timed_lock("aaaaaaaaaaa1", "Ann", seconds_from_now(-3901));
  testing::put_lock_written(ws_, lock);

  auto first = statuses();
  EXPECT_EQ(first.at("aaaaaaaaaaa1"),
            (FileStatus{FileStatus::LockedExpired{"Ann", lock.locked_at}}));
  EXPECT_FALSE(testing::exists(ann_->storage(), lock_key("aaaaaaaaaaa1")));
  EXPECT_EQ(statuses().at("aaaaaaaaaaa1"), FileStatus{FileStatus::Available{}});
}

// No clock minutes off expires a live lock: not the store's answering 400 s
// after the clock that dated the lock's write (its lock has 100 s to go), nor
// Ann's an hour ahead. A lock Ann has seen unchanged past its lifetime is
// expired to her, whatever the store's dates say.
TEST_F(FileListingMemory, OnlyALockSurelyPastItsExpiryIsReleased) {
  const std::string id = "aaaaaaaaaaa1";
  testing::seed_manifest(*ann_, testing::manifest_of({{id, testing::entry("a")}}));
  const LockFile lock = testing::timed_lock(id, "Bo", seconds_from_now(0));
  testing::put_lock_written(ws_, lock);  // eight hours ago by the store's clock
  ws_.store_clock().advance(Duration::from_seconds(300 - 100 + 400));
  ann_->clock().advance(Duration::from_seconds(3600));
  EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByOther>(statuses().at(id).v));
  EXPECT_TRUE(testing::has_lock(*ann_, id));

  ann_->clock().advance(Duration::from_seconds(8 * 3600 + 300));
  EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByOther>(statuses().at(id).v));
  ann_->clock().advance(Duration::from_seconds(1));
  EXPECT_EQ(statuses().at(id), (FileStatus{FileStatus::LockedExpired{"Bo", lock.locked_at}}));
  EXPECT_FALSE(testing::has_lock(*ann_, id));
}

TEST_F(FileListingMemory, AnEmptyManifestListsNothingButStillDeletesExpiredLocks) {
  const LockFile stray = testing::timed_lock("bbbbbbbbbbb1", "Bo", seconds_from_now(-4000));
  const LockFile live = testing::timed_lock("bbbbbbbbbbb2", "Bo", seconds_from_now(1000));
  testing::put_lock_written(ws_, stray);
  testing::put_lock_written(ws_, live);
  auto rows = list_files(ann_->view());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(file_list_json(rows.value()), "[]");
  EXPECT_FALSE(testing::exists(ann_->storage(), lock_key("bbbbbbbbbbb1")));
  EXPECT_TRUE(testing::exists(ann_->storage(), lock_key("bbbbbbbbbbb2")));
}

// A lock body naming another file than its key, or an identifier that could
// not name a key, is a corrupted object: it marks no row and is never deleted.
TEST_F(FileListingMemory, UnreadableAndMisplacedLockObjectsAreWarnedAboutAndLeftAlone) {
  testing::seed_manifest(*ann_, testing::manifest_of({{"aaaaaaaaaaa1", testing::entry("a")},
                                                      {"aaaaaaaaaaa2", testing::entry("b")}}));
  const UtcTime long_ago = seconds_from_now(-100000);
  const std::string misplaced = ".tavilund/locks/cccccccccccc.lock";
  const std::string bad_id_key = ".tavilund/locks/x.lock";
  const std::string empty_key = ".tavilund/locks/marker";
  const std::string binary_key = ".tavilund/locks/dddddddddddd.lock";
  const std::string text_key = ".tavilund/locks/eeeeeeeeeeee.lock";
  testing::put_lock(ann_->storage(), testing::timed_lock("aaaaaaaaaaa1", "Bo", long_ago),
                    misplaced);
  testing::put_lock(ann_->storage(), testing::timed_lock("../../x", "Bo", long_ago), bad_id_key);
  testing::put_text(ann_->storage(), empty_key, "");
  testing::put_text(ann_->storage(), binary_key, "\xff\xfe{}");
  testing::put_text(ann_->storage(), text_key, "{\"file_id\":\"eeeeeeeeeeee\"}");

  ::testing::internal::CaptureStderr();
  auto rows = list_files(ann_->view());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rows.ok());
  for (auto& r : rows.value()) {
    EXPECT_TRUE(std::holds_alternative<FileStatus::Available>(r.status.v)) << r.file_id;
  }
  for (const auto& key : {misplaced, bad_id_key, empty_key, text_key}) {
    EXPECT_NE(log.find("[tavilund] Warning: corrupted lock file at " + key + "\n"),
              std::string::npos)
        << key << "\n"
        << log;
    EXPECT_TRUE(testing::exists(ann_->storage(), key)) << key;
  }
  EXPECT_NE(log.find("[tavilund] Warning: non-UTF8 lock file at " + binary_key + "\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(testing::exists(ann_->storage(), lock_key("aaaaaaaaaaa1")));
}

TEST_F(FileListingMemory, ALockWithoutAManifestEntryMarksNoRow) {
  testing::seed_manifest(*ann_, testing::manifest_of({{"aaaaaaaaaaa1", testing::entry("a")}}));
  testing::put_lock(ann_->storage(),
                    testing::timed_lock("bbbbbbbbbbb1", "Bo", seconds_from_now(100)));
  auto s = statuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.at("aaaaaaaaaaa1"), FileStatus{FileStatus::Available{}});
}

// A session keeps the lock bodies it read by key and entity tag: a listing
// reads again only the lock objects that are new or changed since, so a warm
// listing of unchanged locks costs the manifest's conditional read and the
// listing, however many locks there are.
TEST(FileListingCache, AWarmListingReadsOnlyTheLocksThatAreNewOrChanged) {
  testing::MemoryWorkspace ws;
  const std::unique_ptr<Member> member = ws.member("Ann");
  const Member& ann = *member;
  constexpr std::size_t kLocks = 200;
  std::vector<std::pair<std::string, FileEntry>> files;
  for (std::size_t i = 0; i < kLocks + 1; ++i) {
    files.emplace_back(fmt::format("{:012x}", i + 1), testing::entry(fmt::format("f{}", i)));
  }
  testing::seed_manifest(ann, testing::manifest_of(files));
  for (std::size_t i = 0; i < kLocks; ++i) {
    testing::put_lock(ann.storage(),
                      testing::timed_lock(files[i].first, "Bo", seconds_from_now(3600)));
  }
  const std::string corrupt = ".tavilund/locks/ffffffffffff.lock";
  testing::put_text(ann.storage(), corrupt, "{}");

  struct Listing {
    std::map<std::string, FileStatus> statuses;
    std::vector<std::string> lock_reads;
    std::size_t requests = 0;
    std::string log;
  };
  auto listing = [&] {
    const std::size_t before = ws.store().operations().size();
    ::testing::internal::CaptureStderr();
    auto rows = list_files(ann.view());
    Listing out;
    out.log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : display(rows.error()));
    if (rows.ok()) {
      for (auto& r : rows.value()) out.statuses.emplace(r.file_id, r.status);
    }
    const auto operations = ws.store().operations();
    out.requests = operations.size() - before;
    for (std::size_t i = before; i < operations.size(); ++i) {
      if (operations[i].op == StoreOp::Get && operations[i].key.rfind(".tavilund/locks/", 0) == 0) {
        out.lock_reads.push_back(operations[i].key);
      }
    }
    return out;
  };

  const Listing cold = listing();
  EXPECT_EQ(cold.lock_reads.size(), kLocks + 1);
  const Listing warm = listing();
  // The unreadable object is no lock body: read (and warned about) each time.
  ASSERT_EQ(warm.lock_reads.size(), 1u) << ::testing::PrintToString(warm.lock_reads);
  EXPECT_EQ(warm.requests, 3u);  // manifest (not modified), listing, the unreadable object
  EXPECT_NE(warm.log.find("corrupted lock file at " + corrupt), std::string::npos);
  EXPECT_EQ(warm.statuses, cold.statuses);
  ASSERT_TRUE(delete_object(ann.storage(), corrupt).ok());
  EXPECT_EQ(listing().requests, 2u);

  // One lock taken over by Cy, one new, one released.
  testing::put_lock(ann.storage(),
                    testing::timed_lock(files[0].first, "Cy", seconds_from_now(7200)));
  testing::put_lock(ann.storage(),
                    testing::indefinite_lock(files[kLocks].first, "Ann", seconds_from_now(0)));
  ASSERT_TRUE(delete_object(ann.storage(), lock_key(files[1].first)).ok());
  const Listing changed = listing();
  std::vector<std::string> reads = changed.lock_reads;
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads,
            (std::vector<std::string>{lock_key(files[0].first), lock_key(files[kLocks].first)}));
  EXPECT_EQ(changed.statuses.at(files[0].first),
            (FileStatus{FileStatus::LockedByOther{"Cy", seconds_from_now(7200 - 8 * 3600),
                                                  seconds_from_now(7200), LockType::Timed}}));
  EXPECT_TRUE(
      std::holds_alternative<FileStatus::LockedByYou>(changed.statuses.at(files[kLocks].first).v));
  EXPECT_EQ(changed.statuses.at(files[1].first), FileStatus{FileStatus::Available{}});
  EXPECT_EQ(listing().requests, 2u);

  // Another session of the same member starts cold.
  const std::unique_ptr<Member> again = ws.member("Ann");
  const std::size_t before = ws.store().operations().size();
  ASSERT_TRUE(list_files(again->view()).ok());
  EXPECT_EQ(ws.store().operations().size() - before, 2u + kLocks);
}

// A release marker on every file of a large workspace (where deletes keep no
// condition): the listing tells each by its size and tag and reads none, in a
// fresh session and again.
TEST(FileListingInProcess, MarkersOnEveryFileAreNotRead) {
  ServiceBehaviour gateway;
  gateway.delete_conditions = Condition::Ignored;
  testing::MemoryWorkspace ws{gateway};
  constexpr int kFiles = 1600;
  std::vector<std::pair<std::string, FileEntry>> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string id =
        fmt::format("{:012x}", (static_cast<std::uint64_t>(i) * std::uint64_t{0x9e3779b97f4b}) &
                                   std::uint64_t{0xffffffffffff});
    files.emplace_back(id, testing::entry(fmt::format("f{}.txt", i)));
    testing::put_text(ws.store(), lock_key(id), release_marker_text(id));
  }
  testing::put_lock(ws.store(), testing::timed_lock(files[7].first, "Bo", seconds_from_now(60)));
  auto ann = ws.member("Ann");
  testing::seed_manifest(*ann, testing::manifest_of(files));
  auto fresh = ws.member("Ann");

  auto status_of = [](const std::vector<FileInfo>& rows) {
    std::map<std::string, FileStatus> out;
    for (const auto& r : rows) out.emplace(r.file_id, r.status);
    return out;
  };
  const std::size_t reads = ws.store().count(StoreOp::Get, std::string(kLockKeyPrefix));
  auto first = list_files(fresh->view());
  ASSERT_TRUE(first.ok()) << display(first.error());
  EXPECT_EQ(ws.store().count(StoreOp::Get, std::string(kLockKeyPrefix)), reads + 1);

  auto second = list_files(fresh->view());
  ASSERT_TRUE(second.ok()) << display(second.error());
  EXPECT_EQ(status_of(*second), status_of(*first));
  EXPECT_EQ(ws.store().count(StoreOp::Get, std::string(kLockKeyPrefix)), reads + 1);
  const auto rows = status_of(*second);
  EXPECT_TRUE(std::holds_alternative<FileStatus::LockedByOther>(rows.at(files[7].first).v));
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& r) {
                            return std::holds_alternative<FileStatus::Available>(r.second.v);
                          }),
            kFiles - 1);
}

// Markers on every file of a workspace listed in many pages (ten keys a page,
// so the rest comes in ranges of nine): a lock shows wherever its key falls
// (on the first page, at a range's cut, right after one, at the end), and so
// do lock objects the index does not name (keys that only make a range page
// on): a lock under a stray key marks no row but is still read, a corrupted
// key still warned about.
TEST(FileListingInProcess, LocksAmongMarkersShowWhereverTheRangesAreCut) {
  ServiceBehaviour gateway;
  gateway.delete_conditions = Condition::Ignored;
  gateway.page_size = 10;
  testing::MemoryWorkspace ws{gateway};
  constexpr int kFiles = 120;
  std::vector<std::string> ids;
  for (int i = 0; i < kFiles; ++i) {
    ids.push_back(fmt::format("{:012x}", (static_cast<std::uint64_t>(i) * 0x9e3779b97f4b) &
                                             std::uint64_t{0xffffffffffff}));
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::pair<std::string, FileEntry>> files;
  for (const std::string& id : ids) {
    files.emplace_back(id, testing::entry(id + ".txt"));
    testing::put_text(ws.store(), lock_key(id), release_marker_text(id));
  }
  // After the first page of ten, the cuts fall at every ninth key: the
  // 19th key (index 18) is one.
  const std::vector<std::size_t> locked = {0, 9, 10, 18, 19, 27, 60, kFiles - 1};
  for (std::size_t i : locked) {
    testing::put_lock(ws.store(), testing::timed_lock(ids[i], "Bo", seconds_from_now(600)));
  }
  // Keys the index does not name, among the others and after them all.
  const std::string stray = fmt::format("{:012x}", std::stoull(ids[40], nullptr, 16) + 1);
  for (int i = 0; i < 25; ++i) {
    testing::put_text(ws.store(), lock_key(fmt::format("{}{:02}", ids[40].substr(0, 10), i)),
                      release_marker_text(fmt::format("{}{:02}", ids[40].substr(0, 10), i)));
  }
  testing::put_lock(ws.store(), testing::timed_lock(stray, "Bo", seconds_from_now(600)));
  const std::string corrupted = ".tavilund/locks/zz-not-an-id";
  testing::put_text(ws.store(), corrupted, "{}");
  auto ann = ws.member("Ann");
  testing::seed_manifest(*ann, testing::manifest_of(files));

  ::testing::internal::CaptureStderr();
  auto rows = list_files(ann->view());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rows.ok()) << display(rows.error());
  ASSERT_EQ(rows->size(), static_cast<std::size_t>(kFiles));
  std::map<std::string, FileStatus> status;
  for (const FileInfo& r : *rows) status.emplace(r.file_id, r.status);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool lock = std::find(locked.begin(), locked.end(), i) != locked.end();
    EXPECT_EQ(std::holds_alternative<FileStatus::LockedByOther>(status.at(ids[i]).v), lock)
        << i << " " << ids[i];
  }
  EXPECT_EQ(status.count(stray), 0u);
  EXPECT_EQ(ws.store().count(StoreOp::Get, lock_key(stray)), 1u);
  EXPECT_NE(log.find("[tavilund] Warning: corrupted lock file at " + corrupted + "\n"),
            std::string::npos)
      << log;
}

// The lock reads pile up at the store until 32 are under way at once.
TEST(FileListingInProcess, NeverMoreThanThirtyTwoLockReadsAreInFlight) {
  testing::MemoryWorkspace ws;
  for (int i = 0; i < 100; ++i) {
    const std::string id = fmt::format("{:012x}", i);
    auto text = serialize_lock_file(testing::timed_lock(id, "Bo", seconds_from_now(100)));
    testing::put_text(ws.store(), lock_key(id), text.value());
  }
  testing::PileUp reads(32, 100);
  ws.store().at_each(OpMatch{StoreOp::Get, ".tavilund/locks/", true}, OpWhen::Before,
                     [&] { reads.arrive(); });
  auto ann = ws.member("Ann");
  auto rows = list_files(ann->view());
  ASSERT_TRUE(rows.ok()) << display(rows.error());
  EXPECT_LE(reads.most(), 32);
  EXPECT_GT(reads.most(), 1);
}

// A member checks the file out right after the listing read its expired lock:
// the delete reads the object again and leaves the new lock alone.
TEST(FileListingInProcess, AnExpiredLockTakenAnewMeanwhileIsNotDeleted) {
  testing::MemoryWorkspace ws;
  const std::string id = "0000000000e1";
  const auto expired = serialize_lock_file(testing::timed_lock(id, "Bo", seconds_from_now(-3901)));
  const auto fresh = serialize_lock_file(testing::timed_lock(id, "Cy", seconds_from_now(3600)));
  // Written as long ago by the store's clock as its body says.
  ws.store_clock().advance(Duration::from_seconds(-(8 * 3600 + 3901)));
  testing::put_text(ws.store(), lock_key(id), expired.value());
  ws.store_clock().set(testing::kTestNow);
  ws.store().at(OpMatch{StoreOp::Get, lock_key(id)}, OpWhen::After,
                [&] { testing::put_text(ws.store(), lock_key(id), fresh.value()); });
  auto ann = ws.member("Ann");
  auto rows = list_files(ann->view());
  ASSERT_TRUE(rows.ok()) << display(rows.error());
  EXPECT_EQ(testing::get_text(ws.store(), lock_key(id)), fresh.value());

  // Still the body judged expired: deleted as before.
  const std::string other = "0000000000e2";
  testing::put_lock_written(ws, testing::timed_lock(other, "Bo", seconds_from_now(-3901)));
  ASSERT_TRUE(list_files(ann->view()).ok());
  EXPECT_FALSE(testing::exists(ws.store(), lock_key(other)));
  EXPECT_EQ(testing::get_text(ws.store(), lock_key(id)), fresh.value());
}

TEST(FileListingFault, AFailedManifestFetchWinsOverAFailedListing) {
  FakeBucket bucket;
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");
  bucket.put(std::string(kManifestKey), "not a sealed manifest at all, long enough to try......");
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (bucket.key_of(r).empty()) return testing::access_denied();
    return std::nullopt;
  });
  auto rows = list_files(ann.view());
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(display(rows.error()),
            "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
            "is corrupted.");

  // With the manifest readable (absent), the listing's failure is the answer.
  FakeBucket empty;
  Member bo(empty.storage(), key, "Bo");
  empty.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (empty.key_of(r).empty()) return testing::access_denied();
    return std::nullopt;
  });
  auto listed = list_files(bo.view());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(display(listed.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
      << display(listed.error());
}

}  // namespace
}  // namespace tavilund
