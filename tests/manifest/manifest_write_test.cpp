#include "manifest/manifest_write.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fixtures/session_test_util.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "support/read_limit.hpp"

namespace tavilund {
namespace {

using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::MemoryWorkspace;
using testing::RecordedRequest;

const std::string kLockKey(kManifestLockKey);
const std::string kGrabbed(kWorkspaceGrabbedText);
const std::string kBusy(kWorkspaceBusyText);

Manifest stored_manifest(const Member& m) {
  auto read = get_object(m.storage(), std::string(kManifestKey), kTestReadLimit);
  EXPECT_TRUE(read.ok());
  if (!read.ok()) return {};
  auto manifest = decrypt_manifest(read.value(), m.key());
  EXPECT_TRUE(manifest.ok());
  return manifest.ok() ? manifest.value() : Manifest{};
}

Status<AppError> add_entry(const SessionView& s, const std::string& id, const std::string& name) {
  return change_manifest(s, [&](Manifest& m) -> Status<AppError> {
    m.files.insert_or_assign(id, testing::entry(name));
    return kOk;
  });
}

// Counts the releases of the workspace lock on a memory store, so a member
// refused while another holds the lock waits for the next release instead
// of for time to pass. Every wait is bounded (10 s).
class LockReleases {
 public:
  explicit LockReleases(MemoryStore& store) {
    store.at_each(OpMatch{StoreOp::Delete, kLockKey}, OpWhen::After, [this] {
      {
        const std::lock_guard<std::mutex> held(mutex_);
        ++count_;
      }
      changed_.notify_all();
    });
  }
  int seen() const {
    const std::lock_guard<std::mutex> held(mutex_);
    return count_;
  }
  // Returns once a release has come since `seen` was read.
  void wait_after(int seen) {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait_for(held, std::chrono::seconds(60), [&] { return count_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class ManifestWriteMemory : public ::testing::Test {
 protected:
  MemoryWorkspace ws_;
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
  std::unique_ptr<Member> bo_ = ws_.member("Bo");
};

TEST_F(ManifestWriteMemory, AChangeIsSavedTheLockReleasedAndTheWrittenManifestCached) {
  ASSERT_TRUE(add_entry(ann_->view(), "0123456789ab", "a.txt").ok());
  const Manifest stored = stored_manifest(*ann_);
  EXPECT_EQ(stored.files.size(), 1u);
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
  ASSERT_FALSE(ann_->cache_empty());
  EXPECT_EQ(ann_->cached()->manifest, stored);
  ASSERT_TRUE(ann_->write_lock().try_lock());
  ann_->write_lock().unlock();

  // The next change builds on the first one.
  ASSERT_TRUE(add_entry(ann_->view(), "0123456789ac", "b.txt").ok());
  EXPECT_EQ(stored_manifest(*ann_).files.size(), 2u);
}

TEST_F(ManifestWriteMemory, AChangeThatFailsSavesNothingAndStillReleasesEverything) {
  testing::seed_manifest(*ann_, testing::manifest_of({{"0123456789ab", testing::entry("a")}}));
  auto failed = change_manifest(ann_->view(), [](Manifest& m) -> Status<AppError> {
    m.files.clear();
    return err(AppError::message("nope"));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), "nope");
  EXPECT_EQ(stored_manifest(*ann_).files.size(), 1u);
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
  ASSERT_TRUE(ann_->write_lock().try_lock());
  ann_->write_lock().unlock();
}

TEST_F(ManifestWriteMemory, AChangeReturnsItsValue) {
  auto value = change_manifest(ann_->view(), [](Manifest& m) -> AppResult<std::size_t> {
    m.files.emplace("0123456789ab", testing::entry("a"));
    return m.files.size();
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 1u);
}

TEST_F(ManifestWriteMemory, ABusyLockFailsTheChangeWithoutTouchingTheManifest) {
  testing::put_text(ann_->storage(), kLockKey,
                    manifest_lock_body(testing::kTestNow, "Bo", "theirs"));
  bool ran = false;
  auto failed = change_manifest(ann_->view(), [&](Manifest&) -> Status<AppError> {
    ran = true;
    return kOk;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), kBusy);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(testing::exists(ann_->storage(), std::string(kManifestKey)));
  ASSERT_TRUE(ann_->write_lock().try_lock());
  ann_->write_lock().unlock();
}

// Another member writes the manifest between this change's fetch and its save
// (what a stale takeover or a slow holder allows): the save is refused and the
// other member's change survives.
TEST_F(ManifestWriteMemory, AManifestChangedSinceTheFetchUnderTheLockIsNotOverwritten) {
  testing::seed_manifest(*ann_, testing::manifest_of({}));
  auto failed = change_manifest(ann_->view(), [&](Manifest& m) -> Status<AppError> {
    testing::seed_manifest(*bo_, testing::manifest_of({{"bbbbbbbbbbbb", testing::entry("bo")}}));
    m.files.emplace("aaaaaaaaaaaa", testing::entry("ann"));
    return kOk;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), kGrabbed);
  const Manifest now = stored_manifest(*ann_);
  EXPECT_EQ(now.files.count("bbbbbbbbbbbb"), 1u);
  EXPECT_EQ(now.files.count("aaaaaaaaaaaa"), 0u);
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
}

TEST_F(ManifestWriteMemory, AManifestCreatedSinceItWasFoundAbsentIsNotOverwritten) {
  auto failed = change_manifest(ann_->view(), [&](Manifest& m) -> Status<AppError> {
    testing::seed_manifest(*bo_, testing::manifest_of({{"bbbbbbbbbbbb", testing::entry("bo")}}));
    m.files.emplace("aaaaaaaaaaaa", testing::entry("ann"));
    return kOk;
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), kGrabbed);
  EXPECT_EQ(stored_manifest(*ann_).files.count("bbbbbbbbbbbb"), 1u);
}

TEST_F(ManifestWriteMemory, TwoChangesOfOneProcessTakeTurnsInsteadOfRefusingEachOther) {
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&, i] {
      auto done = add_entry(ann_->view(), fmt::format("{:012x}", i), "f");
      if (!done.ok()) errors[i] = display(done.error());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(stored_manifest(*ann_).files.size(), errors.size());
}

// Two members, twenty concurrent changes each, all let go at once. A member
// whose change is refused with one of the "try again" texts tries again once
// the lock has been released, as a user would.
TEST_F(ManifestWriteMemory, TwoMembersChangingAtOnceLoseNoChange) {
  constexpr int kPerMember = 20;
  LockReleases releases(ws_.store());
  std::latch start(2 * kPerMember);
  std::atomic<int> retries{0};
  std::vector<std::string> unexpected;
  std::mutex unexpected_mutex;
  auto run = [&](Member& member, int index) {
    const std::string id = fmt::format("{:06x}{:06x}", member.name() == "Ann" ? 0xa : 0xb, index);
    start.arrive_and_wait();
    for (int attempt = 0; attempt < 500; ++attempt) {
      const int released = releases.seen();
      auto done = add_entry(member.view(), id, member.name());
      if (done.ok()) return;
      const std::string text = display(done.error());
      if (text != kBusy && text != kGrabbed) {
        std::lock_guard<std::mutex> held(unexpected_mutex);
        unexpected.push_back(text);
        return;
      }
      ++retries;
      releases.wait_after(released);
    }
    std::lock_guard<std::mutex> held(unexpected_mutex);
    unexpected.push_back("gave up on " + id);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kPerMember; ++i) {
    threads.emplace_back(run, std::ref(*ann_), i);
    threads.emplace_back(run, std::ref(*bo_), i);
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();

  const Manifest final_manifest = stored_manifest(*ann_);
  EXPECT_EQ(final_manifest.files.size(), 2u * kPerMember);
  for (int i = 0; i < kPerMember; ++i) {
    EXPECT_EQ(final_manifest.files.count(fmt::format("{:06x}{:06x}", 0xa, i)), 1u) << i;
    EXPECT_EQ(final_manifest.files.count(fmt::format("{:06x}{:06x}", 0xb, i)), 1u) << i;
  }
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
  RecordProperty("retries", retries.load());
}

// On a store that checks no write (every conditional write answered 501),
// the save of a change is kept by a look right before a plain write, so
// another member's write whose look came before it can land right after it.
class ManifestWriteUnchecked : public ::testing::Test {
 protected:
  static ServiceBehaviour unchecked() {
    ServiceBehaviour b;
    b.create_only_writes = Condition::NotImplemented;
    b.if_match_writes = Condition::NotImplemented;
    return b;
  }
  // Two first changes teach the store that the service has no conditional
  // writes (its 501s to a create-only write and an If-Match one), as a
  // connected handle's probe would have.
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(add_entry(ann_->view(), "000000000001", "first.txt").ok());
    ASSERT_TRUE(add_entry(ann_->view(), "000000000002", "second.txt").ok());
    (void)::testing::internal::GetCapturedStderr();
    before_ = stored_manifest(*ann_);
    ann_writes_ = 0;
    ws_.store().at_each(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::Before,
                        [this] { ++ann_writes_; });
  }
  // Bo's index, made on the one before Ann's change, written right after hers.
  void bo_writes_his_index() {
    Manifest his = before_;
    his.files.insert_or_assign("0000000000bb", testing::entry("bo.txt"));
    ASSERT_TRUE(save_manifest(bo_->view(), his).ok());
  }
  // Writes of the index since SetUp, Bo's among them.
  int index_writes() const { return ann_writes_; }

  MemoryWorkspace ws_{unchecked()};
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
  std::unique_ptr<Member> bo_ = ws_.member("Bo");
  Manifest before_;
  std::atomic<int> ann_writes_{0};
};

TEST_F(ManifestWriteUnchecked, AChangeAnotherIndexReplacedRightAfterIsMadeAgainOnIt) {
  ws_.store().at(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After,
                 [&] { bo_writes_his_index(); });
  ::testing::internal::CaptureStderr();
  auto done = add_entry(ann_->view(), "0123456789ab", "a.txt");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << display(done.error());
  const Manifest stored = stored_manifest(*ann_);
  EXPECT_EQ(stored.files.count("0123456789ab"), 1u);
  EXPECT_EQ(stored.files.count("0000000000bb"), 1u);
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
}

TEST_F(ManifestWriteUnchecked, AChangeWrittenOverOnEveryTryIsAnsweredUnconfirmed) {
  ws_.store().at_each(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After, [&] {
    if (index_writes() % 2 == 1) bo_writes_his_index();  // after each of Ann's
  });
  ::testing::internal::CaptureStderr();
  auto done = add_entry(ann_->view(), "0123456789ab", "a.txt");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done.ok());
  const auto* refusal = std::get_if<AppError::Message>(&done.error().v);
  ASSERT_NE(refusal, nullptr) << display(done.error());
  EXPECT_EQ(refusal->about, AppError::Message::About::Unconfirmed);
  EXPECT_EQ(refusal->text, kChangeUnconfirmedText);
  EXPECT_EQ(index_writes(), 2 * kChangeTries);
  EXPECT_EQ(stored_manifest(*ann_).files.count("0123456789ab"), 0u);
  EXPECT_FALSE(testing::exists(ann_->storage(), kLockKey));
}

// Bo's lock write lands right after Ann's save (his look came before hers):
// whatever he fetches next may lack her change, so her save counts as
// written over until she has taken the lock again and found it standing.
TEST_F(ManifestWriteUnchecked, ASaveWhoseLockAnotherTookRightAfterIsConfirmedOnceHeIsDone) {
  ws_.store().at(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After, [&] {
    testing::put_text(ws_.store(), kLockKey,
                      manifest_lock_body(bo_->clock().now(), "Bo", "his-token"));
    // He is done by the time she looks again: his release.
    ws_.store().at(OpMatch{StoreOp::Head, kLockKey}, OpWhen::Before,
                   [&] { (void)delete_object(ws_.store(), kLockKey); });
  });
  ::testing::internal::CaptureStderr();
  auto done = add_entry(ann_->view(), "0123456789ab", "a.txt");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_EQ(stored_manifest(*ann_).files.count("0123456789ab"), 1u);
  EXPECT_EQ(index_writes(), 2);
}

// A service that does not do conditional writes.
TEST(ManifestWriteFault, AServiceWithoutConditionalWritesGetsAPlainWriteAndOneLine) {
  FakeBucket bucket;
  const std::string manifest_key(kManifestKey);
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    const bool conditional = !r.header("if-match").empty() || !r.header("if-none-match").empty();
    if (r.method == "PUT" && bucket.key_of(r) == manifest_key && conditional) {
      FaultResponse f;
      f.status = 501;
      f.body = "<Error><Code>NotImplemented</Code><Message>m</Message></Error>";
      return f;
    }
    return std::nullopt;
  });
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");

  ::testing::internal::CaptureStderr();
  auto done = add_entry(ann.view(), "0123456789ab", "a");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_EQ(log, "[tavilund] " + std::string(kUnconditionalManifestWriteLine) + "\n");
  ASSERT_TRUE(bucket.body(manifest_key).has_value());
  auto m = decrypt_manifest(to_bytes(*bucket.body(manifest_key)), key);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->files.count("0123456789ab"), 1u);
}

TEST(ManifestWriteFault, AFailedSaveStillReleasesTheLockAndLeavesTheCache) {
  FakeBucket bucket;
  const std::string manifest_key(kManifestKey);
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "PUT" && bucket.key_of(r) == manifest_key) return testing::access_denied();
    return std::nullopt;
  });
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");
  auto done = add_entry(ann.view(), "0123456789ab", "a");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(display(done.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u);
  EXPECT_FALSE(bucket.body(kLockKey).has_value());
}

TEST(ManifestWriteFault, AStoredManifestWithoutAnEntityTagIsWrittenPlainlyWithOneLine) {
  FakeBucket bucket;
  const std::string manifest_key(kManifestKey);
  const MasterKey key = MasterKey::generate();
  Member ann(bucket.storage(), key, "Ann");
  testing::seed_manifest(ann, testing::manifest_of({}));
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "GET" && bucket.key_of(r) == manifest_key) {
      FaultResponse f;  // the body, but no ETag header
      f.body = *bucket.body(manifest_key);
      return f;
    }
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  auto done = add_entry(ann.view(), "0123456789ab", "a");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_EQ(log, "[tavilund] " + std::string(kUnconditionalManifestWriteLine) + "\n");
  auto m = decrypt_manifest(to_bytes(*bucket.body(manifest_key)), key);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->files.count("0123456789ab"), 1u);
}

}  // namespace
}  // namespace tavilund
