/*
 * Tests breaking another member's lock by hand and sweeping away stale locks. The pure rules,
 * reason cleaning and staleness, run from tables. The commands run against a shared store in which
 * one member's view does the work and another member's storage shows the result: whether the lock
 * object is gone and what the history says. A rule runs through the tests: the history gets its
 * line once the lock is gone, so a refused or failed break leaves lock and history as they were.
 * Faults come from a moto account without the needed right, from canned answers of a fake bucket,
 * or from a hook on a store operation.
 */
#include "locks/break_locks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/lock_test_util.hpp"
#include "locks/checkout.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::MemoryWorkspace;
using testing::MotoWorkspace;

const std::string kId = "0123456789ab";
constexpr std::int64_t kHour = 3'600;
constexpr std::int64_t kDay = 86'400;

// A negative argument gives a time ahead: ago(-kHour) is one hour from now.
UtcTime ago(std::int64_t seconds) { return testing::seconds_from_now(-seconds); }

TEST(CleanForceUnlockReason, DropsLineBreaksAndKeepsTwoHundredCharacters) {
  struct Case {
    std::string label;
    std::string in;
    std::string out;
  };
  // Two bytes but one character, so 200 of them are 400 bytes; a limit counted in bytes would keep
  // 100.
  const std::string e_acute = "\xC3\xA9";
  std::string two_hundred_accents;
  for (int i = 0; i < 200; ++i) two_hundred_accents += e_acute;
  std::string long_with_breaks;
  // Every fiftieth step adds a break, which makes 245 x and 5 breaks. Dropping the breaks first
  // leaves 245 x to cut to 200; cutting first would keep 6 break characters within the 200 and end
  // with 194 x.
  for (int i = 0; i < 250; ++i) long_with_breaks += (i % 50 == 49) ? "\r\n" : "x";
  const std::vector<Case> cases = {
      {"unchanged", "Ann is on holiday", "Ann is on holiday"},
      {"breaks removed, nothing trimmed", "  left\r\nat\nhome  ", "  leftathome  "},
      {"only breaks", "\n\r\n", ""},
      {"empty", "", ""},
      {"long text cut to 200 after the breaks go", long_with_breaks, std::string(200, 'x')},
      {"multi-byte characters counted as characters", two_hundred_accents + "more",
       two_hundred_accents},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_force_unlock_reason(c.in), c.out) << c.label;
}

TEST(IsStaleLock, JudgesWholeDaysAndHoursAgainstStrictThresholds) {
  struct Case {
    std::string label;
    LockFile lock;
    std::int64_t days;
    std::int64_t hours;
    bool stale;
  };
  const UtcTime now = testing::kTestNow;
  // An indefinite lock is judged by its age in whole days, a timed one by the whole hours since
  // its expiry, and each must be greater than its limit. 30 d 23 h is 30 days, and 30 > 30 fails;
  // 31 d passes. For a timed lock that has yet to expire the hours are negative: 3,599 s ahead is
  // cut to 0, which is greater than -1, but 3,601 s ahead is cut to -1, which is not.
  const std::vector<Case> cases = {
      {"indefinite 30 d 23 h old kept",
       testing::indefinite_lock(kId, "Ann", ago(30 * kDay + 23 * kHour)), 30, 24, false},
      {"indefinite 31 d old released", testing::indefinite_lock(kId, "Ann", ago(31 * kDay)), 30, 24,
       true},
      {"indefinite just under 31 d kept", testing::indefinite_lock(kId, "Ann", ago(31 * kDay - 1)),
       30, 24, false},
      {"indefinite a day old with 0 days", testing::indefinite_lock(kId, "Ann", ago(kDay)), 0, 24,
       true},
      {"indefinite in the future kept", testing::indefinite_lock(kId, "Ann", ago(-5 * kDay)), 0, 24,
       false},
      {"timed expired 24 h 59 m ago kept",
       testing::timed_lock(kId, "Ann", ago(24 * kHour + 59 * 60)), 30, 24, false},
      {"timed expired 25 h ago released", testing::timed_lock(kId, "Ann", ago(25 * kHour)), 30, 24,
       true},
      {"timed not yet expired kept", testing::timed_lock(kId, "Ann", ago(-kHour)), 30, 0, false},
      {"timed expiring within the hour with -1", testing::timed_lock(kId, "Ann", ago(-kHour + 1)),
       30, -1, true},
      {"timed expiring in over an hour with -1", testing::timed_lock(kId, "Ann", ago(-kHour - 1)),
       30, -1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_stale_lock(c.lock, now, c.days, c.hours), c.stale) << c.label;

  // A timed lock without an expiry has nothing to measure from, so it is kept even with a limit of
  // -100 hours, which a lock expiring now would exceed.
  LockFile no_expiry = testing::timed_lock(kId, "Ann", ago(100 * kDay));
  no_expiry.expires_at.reset();
  EXPECT_FALSE(is_stale_lock(no_expiry, now, 0, -100));
  LockFile indefinite_with_expiry = testing::indefinite_lock(kId, "Ann", now);
  indefinite_with_expiry.expires_at = ago(100 * kDay);
  EXPECT_FALSE(is_stale_lock(indefinite_with_expiry, now, 30, 24)) << "its expiry is not looked at";
}

TEST(IsStaleLock, ANegativeSpanWithAFractionIsCutTowardZero) {
  // Expires 0.5 s from now: -0.5 h is 0 whole hours, which is greater than -1.
  const LockFile lock =
      testing::timed_lock(kId, "Ann", UtcTime{testing::kTestNow.seconds, 500'000'000});
  EXPECT_TRUE(is_stale_lock(lock, testing::kTestNow, 30, -1));
  // The same 0 whole hours are not greater than 0. Rounding down instead would give -1 and make
  // the check with -1 above fail.
  EXPECT_FALSE(is_stale_lock(lock, testing::kTestNow, 30, 0));
}

// The workspace type decides which store the desks talk to, so the same fixture serves both
// backends. ws has to be declared before the desks, because they are made from it in declaration
// order and destroyed before it.
template <typename Workspace>
class BreakLocksOn : public ::testing::Test {
 protected:
  Workspace ws;
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
};

// In process, on a memory store.
using BreakLocks = BreakLocksOn<MemoryWorkspace>;
// On moto, for members whose account lacks a right.
using BreakLocksMoto = BreakLocksOn<MotoWorkspace>;

TEST_F(BreakLocks, AMemberBreaksAnothersLockWithAReasonThatTheHistoryKeeps) {
  testing::add_file(ann.member(), kId, "plan.txt", "content");
  // The checkout writes the first history line, so the break is found at index 1.
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Indefinite).ok());

  // Breaking takes the member's view, while a checkout takes the desk's, which comes with the
  // local folder.
  ASSERT_TRUE(force_unlock_file(bo.member().view(), kId, "Ann is away\nfor a week").ok());

  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  const auto history = testing::history_of(ann.member(), kId);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].action, HistoryAction::ForceUnlocked);
  EXPECT_EQ(history[1].by, "Bo");
  // The line break is removed without a space in its place, so the two words run together.
  EXPECT_EQ(history[1].reason, "Ann is awayfor a week");
  EXPECT_FALSE(history[1].lock_type.has_value());
  // Ann's local copy is left alone, and Bo can now take the file.
  EXPECT_TRUE(testing::local_exists(ann / "plan.txt"));
  EXPECT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
}

TEST_F(BreakLocks, BreakingALockThatIsAlreadyGoneStillRecordsTheLine) {
  // No file or lock was set up. Without an expected lock time the call does not mind that the lock
  // is missing, and its line is the only one in the history.
  ASSERT_TRUE(force_unlock_file(bo.member().view(), kId, "").ok());
  const auto history = testing::history_of(ann.member(), kId);
  ASSERT_EQ(history.size(), 1u);
  // An empty reason is stored as an empty text, not left out; the comparison would fail on an
  // absent value.
  EXPECT_EQ(history[0].reason, "");
}

TEST_F(BreakLocks, AMalformedIdentifierNamesNoKey) {
  // The identifier becomes part of an object key, so one with a path in it is refused and echoed
  // in the error.
  auto result = force_unlock_file(bo.member().view(), "../manifest", "r");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File not found: ../manifest");
}

TEST_F(BreakLocksMoto, AFailedDeleteFailsTheCommandAndWritesNoHistory) {
  // The lock is stored directly instead of by a checkout, so no history line exists beforehand and
  // the empty history at the end proves that the break wrote none.
  testing::put_lock(ann.storage(), testing::indefinite_lock(kId, "Ann", testing::kTestNow));
  testing::MotoServer& moto = testing::MotoServer::shared();
  // A second Bo on the same bucket and with the same workspace key, but with an account that may
  // not delete. Ann's full rights are used afterwards to look at what is left.
  testing::Member limited(
      build_s3_client(ConnectionParams{moto.endpoint(), ws.bucket(), moto.no_delete().access_key,
                                       moto.no_delete().secret_key, moto.region()},
                      testing::sync_test_options()),
      ws.key(), "Bo");
  // Moto keeps the condition of a delete, as a connected handle has learned.
  limited.s3().quirks().learn(ServiceQuirks::Quirk::KeepsDeleteConditions);
  auto result = force_unlock_file(limited.view(), kId, "r");
  ASSERT_FALSE(result.ok());
  // rfind with position 0 tests for a prefix; the text after it comes from the service and is not
  // pinned down.
  EXPECT_EQ(display(result.error()).rfind("S3 error: S3 operation failed: ", 0), 0u);
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_TRUE(testing::history_of(ann.member(), kId).empty());
}

// With the locked_at the member saw, only that lock is broken: the dialog may
// have stayed open while the holder checked in and somebody else checked out.
TEST_F(BreakLocks, AnExpectedLockTimeBreaksOnlyTheLockTheMemberSaw) {
  const std::string kChanged =
      "Lock error: The lock changed while you were confirming. Refresh and try again.";
  // The quarter second makes the comparison cover fractions as well as whole seconds.
  const UtcTime taken{testing::kTestNow.seconds, 250'000'000};
  struct Case {
    std::string label;
    std::optional<LockFile> stored;  // none: no lock object
    std::optional<std::string> raw;  // a lock object that is not a record
    std::string expected;
    std::string error;  // empty: the call succeeds
    bool broken;        // the lock object is gone and the history has the line
  };
  // Times are compared as instants, not as text: 11:15:07.250000+02:00 and 09:15:07.250+00:00 are
  // the same moment. An expected time that does not parse, or a stored object that is not a
  // record, cannot be matched and counts as a changed lock. A missing lock succeeds but writes no
  // history, unlike a call without an expected time, which records its line even then.
  const std::vector<Case> cases = {
      {"the lock seen, as the file list writes it", testing::indefinite_lock(kId, "Ann", taken),
       std::nullopt, "2025-03-04T09:15:07.250+00:00", "", true},
      {"the same instant in another offset and precision",
       testing::indefinite_lock(kId, "Ann", taken), std::nullopt,
       "2025-03-04T11:15:07.250000+02:00", "", true},
      {"another lock taken meanwhile",
       testing::indefinite_lock(kId, "Cy", UtcTime{taken.seconds + 60, 0}), std::nullopt,
       "2025-03-04T09:15:07.250+00:00", kChanged, false},
      {"a time that does not parse", testing::indefinite_lock(kId, "Ann", taken), std::nullopt,
       "yesterday", kChanged, false},
      {"a lock object that is not a record", std::nullopt, "{not json",
       "2025-03-04T09:15:07.250+00:00", kChanged, false},
      {"no lock any more: nothing to break", std::nullopt, std::nullopt,
       "2025-03-04T09:15:07.250+00:00", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases share one identifier, so what one leaves behind would be seen by the next.
    const std::string id = kId;
    if (c.stored) testing::put_lock(ann.storage(), *c.stored);
    if (c.raw) testing::put_text(ann.storage(), lock_key(id), *c.raw);

    auto result = force_unlock_file(bo.member().view(), id, "gone home", c.expected);

    EXPECT_EQ(result.ok() ? "" : display(result.error()), c.error);
    const bool lock_left = testing::exists(ann.storage(), lock_key(id));
    // An object is left exactly when the case stored one and did not break it; the case without a
    // lock stores none and finds none.
    EXPECT_EQ(lock_left, (c.stored || c.raw) && !c.broken);
    const auto history = testing::history_of(ann.member(), id);
    if (c.broken) {
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0].action, HistoryAction::ForceUnlocked);
      EXPECT_EQ(history[0].reason, "gone home");
    } else {
      EXPECT_TRUE(history.empty());
    }
    // Clean slate for the next case.
    ASSERT_TRUE(delete_object(ann.storage(), lock_key(id)).ok());
    ASSERT_TRUE(delete_object(ann.storage(), ".tavilund/lock-history/" + id + ".jsonl").ok());
  }
}

TEST_F(BreakLocksMoto, AFailedReadOfTheExpectedLockBreaksNothing) {
  testing::put_lock(ann.storage(), testing::indefinite_lock(kId, "Ann", testing::kTestNow));
  testing::MotoServer& moto = testing::MotoServer::shared();
  // These credentials are not accepted, so the lock cannot be read to compare its time. That must
  // come back as the S3 error, not as a changed lock and not as a lock already gone, which would
  // be reported as success.
  testing::Member blind(build_s3_client(ConnectionParams{moto.endpoint(), ws.bucket(), "AKNOBODY",
                                                         "wrong", moto.region()},
                                        testing::sync_test_options()),
                        ws.key(), "Bo");
  auto result = force_unlock_file(blind.view(), kId, "r", "2025-03-04T09:15:07+00:00");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()).rfind("S3 error: S3 operation failed: ", 0), 0u);
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_TRUE(testing::history_of(ann.member(), kId).empty());
}

class StaleCleanup : public ::testing::Test {
 protected:
  MemoryWorkspace ws;
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
};

TEST_F(StaleCleanup, ReleasesExactlyTheStaleLocksByItsClock) {
  struct Seed {
    std::string id;
    LockFile lock;
    bool released;
  };
  // The two kept seeds with an age sit just under the limits, at 30 d 23 h and 24 h 59 m. The two
  // released ones lie an hour beyond the first age that counts, at 31 d 1 h and 26 h, so that they
  // are stale even after the margin.
  const std::vector<Seed> seeds = {
      {"00000000000a", testing::indefinite_lock("00000000000a", "Ann", ago(30 * kDay + 23 * kHour)),
       false},
      {"00000000000b", testing::indefinite_lock("00000000000b", "Ann", ago(31 * kDay + kHour)),
       true},
      {"00000000000c", testing::timed_lock("00000000000c", "Bo", ago(24 * kHour + 59 * 60)), false},
      {"00000000000d", testing::timed_lock("00000000000d", "Bo", ago(26 * kHour)), true},
      {"00000000000e", testing::timed_lock("00000000000e", "Bo", ago(-kHour)), false},
  };
  // Each written when its body says, by the store's clock, whose dates judge
  // it with their margin of an hour.
  for (const auto& s : seeds) testing::put_lock_written(ws, s.lock);

  auto count = cleanup_stale_locks(bo.member().view(), kDefaultMaxIndefiniteAgeDays,
                                   kDefaultMaxExpiredGraceHours);
  ASSERT_TRUE(count.ok()) << display(count.error());
  EXPECT_EQ(*count, 2u);
  for (const auto& s : seeds) {
    EXPECT_EQ(testing::exists(ann.storage(), lock_key(s.id)), !s.released) << s.id;
    const auto history = testing::history_of(ann.member(), s.id);
    if (s.released) {
      ASSERT_EQ(history.size(), 1u) << s.id;
      EXPECT_EQ(history[0].action, HistoryAction::ForceUnlocked);
      EXPECT_EQ(history[0].by, "Bo");
      EXPECT_EQ(history[0].reason, "auto-cleanup: stale lock");
    } else {
      EXPECT_TRUE(history.empty()) << s.id;
    }
  }

  // A day later the 30 d 23 h lock has passed 31 days; no member's clock
  // counts.
  bo.clock().advance(Duration::from_seconds(-10 * kDay));
  ws.store_clock().advance(Duration::from_seconds(kDay));
  count = cleanup_stale_locks(bo.member().view(), 30, 24);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);  // 00000000000a and 00000000000c (now 48 h 59 m past expiry)
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key("00000000000a")));
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key("00000000000e")));
}

TEST_F(StaleCleanup, SkipsWhatIsNotALockOfItsOwnKey) {
  const LockFile stale = testing::indefinite_lock("00000000000f", "Ann", ago(100 * kDay));
  // A live lock of another file that a corrupted object names in its body.
  const LockFile live = testing::indefinite_lock("0000000000aa", "Ann", testing::kTestNow);
  testing::put_lock_written(ws, live);
  // The body is old enough to be stale but names another file than its key does. Acting on the
  // body would release the live lock of that other file, so the object is skipped and both stay.
  testing::put_lock_written(ws, testing::indefinite_lock("0000000000aa", "Ann", ago(100 * kDay)),
                            lock_key("0000000000bb"));
  // A stale body under a key that merely begins like a lock key is no lock either.
  testing::put_lock_written(ws, stale, ".tavilund/locks/00000000000f.lock.bak");
  testing::put_text(ann.storage(), lock_key("0000000000cc"), "not json");
  testing::put_text(ann.storage(), lock_key("0000000000dd"), "\xff\xfe");
  testing::put_lock_written(ws, stale);

  auto count = cleanup_stale_locks(bo.member().view(), 30, 24);
  ASSERT_TRUE(count.ok());
  // Of the six objects, just the stale lock stored under its own key is released; the unreadable
  // ones neither count nor fail the sweep.
  EXPECT_EQ(*count, 1u);
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key("00000000000f")));
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key("0000000000aa")));
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key("0000000000bb")));
  EXPECT_TRUE(testing::exists(ann.storage(), ".tavilund/locks/00000000000f.lock.bak"));
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key("0000000000cc")));
  EXPECT_TRUE(testing::history_of(ann.member(), "0000000000aa").empty());
}

TEST_F(StaleCleanup, NoLockObjectsReleaseNothing) {
  auto count = cleanup_stale_locks(bo.member().view(), 30, 24);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
}

TEST(StaleCleanupFaults, AFailedDeleteIsLoggedAndNotCounted) {
  testing::FakeBucket bucket;
  testing::Member m(bucket.storage(), MasterKey::generate(), "Bo");
  testing::put_lock(m.storage(), testing::indefinite_lock("00000000000b", "Ann", ago(31 * kDay)));
  bucket.set_override(
      [](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
        // Returning nothing lets the bucket answer as usual, so listing and reading work and the
        // sweep gets as far as the delete.
        if (r.method != "DELETE") return std::nullopt;
        testing::FaultResponse answer;
        answer.status = 403;
        answer.body = "<Error><Code>AccessDenied</Code><Message>m</Message></Error>";
        return answer;
      });
  auto count = cleanup_stale_locks(m.view(), 30, 24);
  // One lock that cannot be deleted does not fail the sweep, in contrast to a failed listing. The
  // lock stays, and no history line claims that it was released.
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(bucket.body(lock_key("00000000000b")).has_value());
  EXPECT_FALSE(bucket.body(history_key("00000000000b")).has_value());
}

// A member takes the lock again right after the sweep judged it stale: the
// delete reads the object again, leaves the new lock and records nothing.
TEST_F(StaleCleanup, AStaleLockTakenAnewMeanwhileIsLeftAlone) {
  const std::string id = "00000000000c";
  testing::put_lock(ann.storage(), testing::indefinite_lock(id, "Ann", ago(31 * kDay)));
  // Serialized beforehand so that the hook stores, and the final check compares, the very same
  // bytes.
  const std::string fresh = serialize_lock_file(testing::indefinite_lock(id, "Cy", ago(0))).value();
  // The sweep's read answers the stale lock; Cy's lock is there as it answers.
  ws.store().at(OpMatch{StoreOp::Get, lock_key(id)}, OpWhen::After,
                [&] { testing::put_text(ann.storage(), lock_key(id), fresh); });
  auto count = cleanup_stale_locks(bo.member().view(), 30, 24);
  ASSERT_TRUE(count.ok()) << display(count.error());
  // A lock that changed under the sweep is no error: the call succeeds and simply does not count
  // it.
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(testing::get_text(ann.storage(), lock_key(id)), fresh);
  EXPECT_FALSE(testing::exists(ann.storage(), history_key(id)));
}

TEST(StaleCleanupFaults, AFailedListingFailsTheCleanUp) {
  testing::FakeBucket bucket;
  bucket.set_override(
      [](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
        // Refuses just the listing, known by its query parameter; other requests go through.
        if (r.method != "GET" || r.query.find("list-type=2") == std::string::npos)
          return std::nullopt;
        testing::FaultResponse answer;
        answer.status = 403;
        answer.body = "<Error><Code>AccessDenied</Code><Message>m</Message></Error>";
        return answer;
      });
  testing::Member m(bucket.storage(), MasterKey::generate(), "Bo");
  auto count = cleanup_stale_locks(m.view(), 30, 24);
  // Without the listing the sweep cannot know which locks exist, so it reports the error rather
  // than a count of 0, which would read as nothing being stale.
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(display(count.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
      << display(count.error());
}

}  // namespace
}  // namespace tavilund
