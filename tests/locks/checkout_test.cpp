#include "locks/checkout.hpp"

#include <atomic>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "fixtures/lock_test_util.hpp"
#include "fixtures/member_link.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "s3/write_conditions.hpp"
#include "support/temp_dir.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/viewing_copy.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::kOtherId;
namespace fs = std::filesystem;

class Checkout : public testing::TwoDeskTest {
 protected:
  std::optional<LockFile> stored_lock(const std::string& id = kId) {
    auto text = testing::get_text(ann.storage(), lock_key(id));
    if (!text) return std::nullopt;
    auto lock = parse_lock_file(*text);
    if (!lock.ok()) return std::nullopt;
    return lock.value();
  }
};

TEST_F(Checkout, ATimedCheckoutLocksRecordsAndLaysDownTheContent) {
  auto path = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_TRUE(path.ok()) << display(path.error());
  EXPECT_EQ(*path, ann / "plan.txt");
  EXPECT_EQ(testing::read_local(*path), "version one");
  EXPECT_EQ(load_checksum_record(ann.folder(), kId), sha256_hex(std::string_view("version one")));

  const auto lock = stored_lock();
  ASSERT_TRUE(lock.has_value());
  const UtcTime now = ann.clock().now();
  EXPECT_EQ(lock->file_id, kId);
  EXPECT_EQ(lock->locked_by, "Ann");
  EXPECT_EQ(lock->locked_at, now);
  EXPECT_EQ(lock->expires_at, (UtcTime{now.seconds + 8 * 3600, now.nanos}));
  EXPECT_EQ(lock->lock_type, LockType::Timed);

  const auto history = testing::history_of(ann.member(), kId);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].action, HistoryAction::Locked);
  EXPECT_EQ(history[0].by, "Ann");
  EXPECT_EQ(history[0].lock_type, LockType::Timed);
  EXPECT_EQ(history[0].expires_at, lock->expires_at);
  EXPECT_FALSE(history[0].reason.has_value());
}

TEST_F(Checkout, AnIndefiniteLockIsStoredWithANullExpiryAndItsHistoryLineHasNone) {
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Indefinite).ok());
  const auto text = testing::get_text(ann.storage(), lock_key(kId));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\n  \"expires_at\": null,\n  \"lock_type\": \"indefinite\",\n"),
            std::string::npos)
      << *text;
  const auto history = testing::history_of(ann.member(), kId);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].lock_type, LockType::Indefinite);
  EXPECT_FALSE(history[0].expires_at.has_value());
}

TEST_F(Checkout, WithoutAChoiceTheWorkspaceDefaultKindApplies) {
  ann.set_default_indefinite(true);
  ASSERT_TRUE(perform_checkout(ann.view(), kId, std::nullopt).ok());
  ASSERT_TRUE(stored_lock().has_value());
  EXPECT_EQ(stored_lock()->lock_type, LockType::Indefinite);
}

TEST(LockTypeChoice, OnlyTheExactWordIndefiniteSelectsAnIndefiniteLock) {
  struct Case {
    std::optional<std::string> arg;
    std::optional<LockType> choice;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},     {"indefinite", LockType::Indefinite},
      {"timed", LockType::Timed},       {"Indefinite", LockType::Timed},
      {" indefinite", LockType::Timed}, {"", LockType::Timed},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_type_choice(c.arg), c.choice) << c.arg.value_or("-");
}

TEST_F(Checkout, AFileThatIsLockedCannotBeCheckedOutByAnybodyAndTheLockStays) {
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Indefinite).ok());
  const auto before = testing::get_text(ann.storage(), lock_key(kId));

  for (Desk* who : {&bo, &ann}) {
    auto again = perform_checkout(who->view(), kId, LockType::Timed);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(display(again.error()), "File is already locked");
    // The refusal names the holder the lock object gives.
    const auto* said = std::get_if<AppError::Message>(&again.error().v);
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->about, AppError::Message::About::LockHeld);
    EXPECT_EQ(said->subject, "Ann");
  }
  EXPECT_EQ(testing::get_text(ann.storage(), lock_key(kId)), before);
  EXPECT_FALSE(testing::local_exists(bo / "plan.txt"));
  EXPECT_EQ(testing::history_of(ann.member(), kId).size(), 1u);
}

TEST_F(Checkout, ALockThatExpiredLongAgoStillBlocksCheckout) {
  testing::put_lock(ann.storage(),
                    testing::timed_lock(kId, "Bo", UtcTime{ann.clock().now().seconds - 86'400, 0}));
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File is already locked");
}

TEST_F(Checkout, AnUnknownOrMalformedIdentifierIsNotFoundAndWritesNothing) {
  for (const std::string id : {"ffffffffffff", "../../x", "0123456789AB"}) {
    auto result = perform_checkout(ann.view(), id, LockType::Timed);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(display(result.error()), "File not found: " + id);
  }
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key("ffffffffffff")));
}

TEST_F(Checkout, ANameThatMayNotBecomeALocalPathWritesNoLockAndNoHistory) {
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"..", "Invalid file name: directory traversal"},
      {"sub/plan.txt", "Invalid file name: contains path separator or null byte"},
      {"config.json", "Invalid file name: reserved name"},
      {".plan.txt.tmp", "Invalid file name: reserved name"},
  };
  for (const auto& c : cases) {
    testing::add_file(ann.member(), kOtherId, c.name, "content");
    auto result = perform_checkout(ann.view(), kOtherId, LockType::Timed);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(display(result.error()), c.text);
    EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kOtherId))) << c.name;
    EXPECT_TRUE(testing::history_of(ann.member(), kOtherId).empty()) << c.name;
  }
}

TEST_F(Checkout, AnotherCheckedOutFileOfTheSameNameKeepsItsWorkingCopy) {
  testing::add_file(ann.member(), kOtherId, "plan.txt", "other folder's plan", "archive");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "my unsaved edits");

  auto second = perform_checkout(ann.view(), kOtherId, LockType::Timed);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(display(second.error()),
            "Another checked-out file already uses the name 'plan.txt'. Check it in or discard it "
            "first.");
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "my unsaved edits");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kOtherId)));
  EXPECT_TRUE(testing::history_of(ann.member(), kOtherId).empty());

  // Another member's desk holds no record of the first file: no conflict there.
  EXPECT_TRUE(perform_checkout(bo.view(), kOtherId, LockType::Timed).ok());
}

TEST_F(Checkout, AFileCheckedOutByAnotherMemberCanStillBeViewedAndKeepsItsLock) {
  ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
  const auto lock_before = testing::get_text(ann.storage(), lock_key(kId));
  auto path = download_copy_file(ann.view(), kId);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(testing::get_text(ann.storage(), lock_key(kId)), lock_before);
}

TEST_F(Checkout, AnExistingCopyOfTheSameFileIsReplaced) {
  testing::write_local(ann / "plan.txt", "left over from an earlier checkout");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "version one");
}

TEST_F(Checkout, NamesUpToTheLongestTheFileSystemHoldsAreCheckedOut) {
  for (const std::size_t length : {251u, 255u}) {
    const std::string id = length == 251u ? kOtherId : "b1b2b3b4b5b6";
    testing::add_file(ann.member(), id, std::string(length, 'c'), "long-named content");
    auto path = perform_checkout(ann.view(), id, LockType::Timed);
    ASSERT_TRUE(path.ok()) << length << ": " << display(path.error());
    EXPECT_EQ(testing::read_local(*path), "long-named content");
  }
}

TEST_F(Checkout, AMissingWorkspaceFolderIsCreatedWithItsParents) {
  const fs::path nested = ann.folder() / "a" / "b";
  WorkspaceView view = ann.view();
  WorkspaceView deep{view.session, nested, view.default_ttl_hours, view.default_lock_indefinite};
  auto path = perform_checkout(deep, kId, LockType::Timed);
  ASSERT_TRUE(path.ok()) << display(path.error());
  EXPECT_EQ(testing::read_local(nested / "plan.txt"), "version one");
}

TEST_F(Checkout, ABlobThatDoesNotOpenFailsAndTheLockIsDeletedAgain) {
  testing::put_text(ann.storage(), testing::blob_key_of(kId), std::string(200, 'x'));
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "Crypto error: Decryption failed: aead::Error");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::actions_of(testing::history_of(ann.member(), kId)),
            std::vector<HistoryAction>{HistoryAction::Locked});
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
}

TEST_F(Checkout, AFailedRecordWriteDeletesTheLockAndKeepsTheCopy) {
  // A non-empty folder where the record goes: the rename over it fails.
  fs::create_directories(ann.folder() / ".checksums" / (kId + ".sha256") / "inside");
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()).rfind("IO error: ", 0), 0u) << display(result.error());
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "version one");
}

TEST_F(Checkout, ALockDurationWhoseExpiryCannotBeRepresentedWritesNothing) {
  ann.set_ttl_hours(std::numeric_limits<std::int64_t>::max());
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "Lock duration of 9223372036854775807 hours cannot be represented");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_TRUE(testing::history_of(ann.member(), kId).empty());
  // An indefinite lock does not use the duration.
  EXPECT_TRUE(perform_checkout(ann.view(), kId, LockType::Indefinite).ok());
}

// A storage that refuses the create-only write with 501 goes the fallback way.
class CheckoutFallback : public ::testing::Test {
 protected:
  testing::FakeBucket bucket;
  MasterKey key = MasterKey::generate();
  Desk ann{std::make_unique<testing::Member>(bucket.storage(), key, "Ann")};

  void SetUp() override {
    testing::add_file(ann.member(), kId, "plan.txt", "content");
    bucket.set_override(
        [this](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
          if (r.method == "PUT" && bucket.key_of(r) == lock_key(kId) &&
              r.header("if-none-match") == "*") {
            testing::FaultResponse answer;
            answer.status = 501;
            answer.body = "<Error><Code>NotImplemented</Code><Message>m</Message></Error>";
            return answer;
          }
          if (r.method == "GET" && bucket.key_of(r) == lock_key(kId) && !read_back.empty()) {
            testing::FaultResponse answer;
            answer.body = read_back;
            return answer;
          }
          return std::nullopt;
        });
  }

  std::string read_back;  // what a GET of the lock object answers, when set
};

TEST_F(CheckoutFallback, WritesTheLockPlainlyWhenTheProbeFindsNone) {
  auto path = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_TRUE(path.ok()) << display(path.error());
  ASSERT_TRUE(bucket.body(lock_key(kId)).has_value());
  auto lock = parse_lock_file(*bucket.body(lock_key(kId)));
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock->locked_by, "Ann");
}

TEST_F(CheckoutFallback, AnExistingLockFoundByTheProbeRefuses) {
  bucket.put(lock_key(kId), "{}");
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File is already locked");
  EXPECT_EQ(bucket.body(lock_key(kId)), "{}");
}

TEST_F(CheckoutFallback, AReadBackOfAnotherMembersLockRefusesWithTheRaceText) {
  auto other = serialize_lock_file(testing::timed_lock(kId, "Bo", testing::kTestNow));
  ASSERT_TRUE(other.ok());
  read_back = other.value();
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File is locked by Bo (race condition)");
  EXPECT_FALSE(testing::local_exists(ann / "plan.txt"));
}

TEST_F(CheckoutFallback, AReadBackThatDiffersInAnyByteIsNotThisCheckoutsLock) {
  // The same member's name, written by another machine a moment later.
  auto other = serialize_lock_file(testing::timed_lock(kId, "Ann", testing::kTestNow));
  ASSERT_TRUE(other.ok());
  read_back = other.value();
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File is locked by Ann (race condition)");

  ASSERT_TRUE(delete_object(ann.storage(), lock_key(kId)).ok());
  read_back = "not a lock";
  result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File is already locked");
}

// On a store that checks no write (every conditional write answered 501),
// a checkout writes its lock after a look, and another member whose look
// came before that write may write his right after it, or a late delete may
// land on it. Ann's lock is hers only while none of her three reads, 100 ms
// apart, shows otherwise.
class CheckoutUnchecked : public ::testing::Test {
 protected:
  static ServiceBehaviour unchecked() {
    ServiceBehaviour b;
    b.create_only_writes = Condition::NotImplemented;
    b.if_match_writes = Condition::NotImplemented;
    return b;
  }
  void SetUp() override {
    testing::add_file(ann.member(), kId, "plan.txt", "content");
    // The store learns the service's 501 to a create-only write.
    (void)put_object_if_absent(ws.store(), "scratch", to_bytes("x"));
    ws.store().at_each(OpMatch{StoreOp::Get, lock_key(kId)}, OpWhen::Before, [this] {
      if (++reads_ == nth_ && step_) step_();
    });
  }
  // Runs `step` right before the `nth` read of the file's lock object from
  // now on (the first is the checkout's look beside the index's, before it
  // writes).
  void before_read(int nth, std::function<void()> step) {
    reads_ = 0;
    nth_ = nth;
    step_ = std::move(step);
  }
  std::string bos_lock() const {
    auto text = serialize_lock_file(testing::timed_lock(kId, "Bo", testing::kTestNow));
    return text.ok() ? text.value() : "";
  }

  testing::MemoryWorkspace ws{unchecked()};
  Desk ann{ws.member("Ann")};
  std::atomic<int> reads_{0};
  int nth_ = 0;
  std::function<void()> step_;
};

TEST_F(CheckoutUnchecked, ALockAnotherMembersWriteReplacesAtAnyReadIsNotTaken) {
  for (int read = 2; read <= 4; ++read) {  // each read of the three after the write
    SCOPED_TRACE(read);
    ASSERT_TRUE(delete_object(ws.store(), lock_key(kId)).ok());
    before_read(read, [this] { testing::put_text(ws.store(), lock_key(kId), bos_lock()); });
    auto result = perform_checkout(ann.view(), kId, LockType::Timed);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(display(result.error()), "File is locked by Bo (race condition)");
    EXPECT_EQ(testing::get_text(ws.store(), lock_key(kId)), bos_lock());
    EXPECT_FALSE(testing::local_exists(ann / "plan.txt"));
  }
}

// A delete that lands on Ann's lock between her reads (a late one of
// another member's): the lock is not hers, and she writes it again.
TEST_F(CheckoutUnchecked, ALockADeleteLandsOnIsWrittenAgainAndReadBackAgain) {
  before_read(3, [this] { (void)delete_object(ws.store(), lock_key(kId)); });
  auto result = perform_checkout(ann.view(), kId, LockType::Timed);
  ASSERT_TRUE(result.ok()) << display(result.error());
  // The look, two reads of her first write, three of her second.
  EXPECT_EQ(reads_, 1 + 2 + 3);
  auto lock = parse_lock_file(testing::get_text(ws.store(), lock_key(kId)).value_or(""));
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock->locked_by, "Ann");
}

// A storage that stores a create-only write over an existing lock (answering
// 200) is found out at connect, and then goes the fallback way too: a second
// member's checkout is refused instead of replacing the first one's lock.
TEST(CheckoutOnAStoreIgnoringConditions, TheSecondCheckoutIsRefusedAndTheFirstLockStands) {
  testing::FakeBucket bucket;
  bucket.ignore_write_conditions();
  const MasterKey key = MasterKey::generate();
  Desk ann{std::make_unique<testing::Member>(bucket.storage(), key, "Ann")};
  Desk bo{std::make_unique<testing::Member>(bucket.storage(), key, "Bo")};
  (void)measure_write_conditions(ann.member().s3());
  (void)measure_write_conditions(bo.member().s3());
  testing::add_file(ann.member(), kId, "plan.txt", "content");

  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  auto second = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(display(second.error()), "File is already locked");
  auto lock = parse_lock_file(bucket.body(lock_key(kId)).value_or(""));
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock->locked_by, "Ann");
}

// Ann's lock was broken and Bo checked in version 2 over her edit; her
// check-in is refused, and she checks the file out again keeping her edit
// beside. Her process ends in the middle of that checkout, where her edit is
// in doubt: right after her lock was written (before the rename of her copy),
// or after the new copy's write and before its checksum record. Started
// again, she goes on: a checkout takes the lock her own checkout left, a
// discard releases it, and her edit is never lost; only one copy of it is
// kept beside.
TEST(CheckoutInterrupted, AMemberEndedMidCheckoutGoesOnAndKeepsHisEdit) {
  enum class End { AfterTheLockWrite, BeforeTheRecord };
  enum class Then { CheckOutAgain, Discard };
  constexpr std::string_view kEdit = "Ann's edit";
  for (const Condition deletes : {Condition::Kept, Condition::Ignored}) {
    for (const End end : {End::AfterTheLockWrite, End::BeforeTheRecord}) {
      for (const Then then : {Then::CheckOutAgain, Then::Discard}) {
        SCOPED_TRACE(::testing::Message()
                     << (deletes == Condition::Kept ? "deletes keep their condition; " : "")
                     << (end == End::AfterTheLockWrite ? "ended after the lock write; "
                                                       : "ended before the record; ")
                     << (then == Then::Discard ? "then a discard" : "then a checkout"));
        ServiceBehaviour behaviour;
        behaviour.delete_conditions = deletes;
        testing::MemoryWorkspace ws{behaviour};
        auto link = std::make_shared<testing::MemberLink>(ws.shared_store());
        Desk ann{std::make_unique<testing::Member>(link, ws.key(), "Ann")};
        Desk bo{ws.member("Bo")};
        testing::add_file(bo.member(), kId, "plan.txt", "version one");
        ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
        testing::write_local(ann / "plan.txt", std::string(kEdit));
        ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "needed it").ok());
        ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
        testing::write_local(bo / "plan.txt", "Bo's version two");
        ASSERT_TRUE(checkin_file(bo.view(), kId, std::nullopt).ok());
        ASSERT_FALSE(checkin_file(ann.view(), kId, std::nullopt).ok());

        // Her records as they were when her process ended.
        testing::TempDir kept("tavilund-kept-records");
        const fs::path records = ann.folder() / ".checksums";
        auto end_here = [&] {
          link->end_now();
          fs::copy(records, kept.path() / "records", fs::copy_options::recursive);
        };
        if (end == End::AfterTheLockWrite) {
          // The write that stored her lock (over the marker, or on a free key).
          ws.store().at_each(OpMatch{StoreOp::Put, lock_key(kId)}, OpWhen::After, [&] {
            auto lock = parse_lock_file(testing::get_text(ws.store(), lock_key(kId)).value_or(""));
            if (!link->ended() && lock.ok() && lock->locked_by == "Ann") end_here();
          });
        } else {
          ws.store().at(OpMatch{StoreOp::Get, testing::blob_key_of(kId)}, OpWhen::After, [&] {
            end_here();
            // Its record write is where the process ends.
            fs::remove(records / (kId + ".sha256"));
            fs::create_directories(records / (kId + ".sha256") / "inside");
          });
        }
        ::testing::internal::CaptureStderr();
        auto cut = check_out_file(ann.view(), kId, LockType::Timed, LocalEdits::KeepBeside);
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(cut.ok());
        ASSERT_TRUE(link->ended());
        fs::remove_all(records);
        fs::copy(kept.path() / "records", records, fs::copy_options::recursive);
        ASSERT_TRUE(testing::has_lock(bo.member(), kId)) << "her lock stays";

        // Ann again, in a process started after hers ended.
        testing::Member restarted{ws.shared_store(), ws.key(), "Ann"};
        const WorkspaceView again{restarted.view(), ann.folder(), 8, false};
        if (then == Then::CheckOutAgain) {
          auto taken = check_out_file(again, kId, LockType::Timed, LocalEdits::KeepBeside);
          ASSERT_TRUE(taken.ok()) << display(taken.error());
          EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Bo's version two");
          testing::write_local(ann / "plan.txt", "Ann's version three");
          auto saved = checkin_file(again, kId, std::nullopt);
          ASSERT_TRUE(saved.ok()) << display(saved.error());
          EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 3u);
        } else {
          auto discarded = cancel_checkout_file(again, kId);
          ASSERT_TRUE(discarded.ok()) << display(discarded.error());
          EXPECT_FALSE(testing::local_exists(ann / "plan.txt"));
          EXPECT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
        }
        // Her edit, once, beside.
        EXPECT_EQ(testing::read_local(ann / "plan (my edits).txt"), kEdit);
        EXPECT_FALSE(testing::local_exists(ann / "plan (my edits 2).txt"));
      }
    }
  }
}

}  // namespace
}  // namespace tavilund
