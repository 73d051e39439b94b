#include "locks/checkin.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkout.hpp"
#include "manifest/folders.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/viewing_copy.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::kOtherId;
namespace fs = std::filesystem;

template <typename Desks>
class CheckinOn : public Desks {
 protected:
  void check_out(Desk& who, LockType type = LockType::Timed) {
    auto path = perform_checkout(who.view(), kId, type);
    ASSERT_TRUE(path.ok()) << display(path.error());
  }
};
using Checkin = CheckinOn<testing::TwoDeskTest>;
// With an account of moto's that may not delete.
using CheckinOnMoto = CheckinOn<testing::TwoDeskMotoTest>;

TEST_F(Checkin, AChangedCopyBecomesTheNextVersionAndReleasesTheLock) {
  check_out(ann);
  testing::write_local(ann / "plan.txt", "version two!");
  ann.clock().advance(Duration::from_seconds(60));

  CheckinOutcome told;
  auto done = checkin_file(ann.view(), kId, std::nullopt, &told);
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_FALSE(told.lock_broken.has_value());
  EXPECT_EQ(told.saved_version, 2u);

  const FileEntry e = testing::stored_entry(ann.member(), kId);
  EXPECT_EQ(e.version, 2u);
  EXPECT_EQ(e.size, 12u);
  EXPECT_EQ(e.checksum_sha256, sha256_hex(std::string_view("version two!")));
  EXPECT_EQ(e.uploaded_by, "Ann");
  EXPECT_EQ(e.uploaded_at, ann.clock().now());
  EXPECT_EQ(e.name, "plan.txt");
  EXPECT_EQ(testing::blob_content(ann.member(), kId), "version two!");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "version two!");
  const auto history = testing::history_of(ann.member(), kId);
  EXPECT_EQ(testing::actions_of(history),
            (std::vector<HistoryAction>{HistoryAction::Locked, HistoryAction::Unlocked}));
  EXPECT_EQ(history.back().by, "Ann");

  // The next member's checkout gets the new bytes.
  auto path = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_TRUE(path.ok()) << display(path.error());
  EXPECT_EQ(testing::read_local(*path), "version two!");
}

// Once the commit is made the lock's release needs no manifest lock: while
// it waits on the storage, another member changes the workspace, and when
// every attempt of it fails the answer says the version was saved, its
// sentences joined with one period.
TEST_F(Checkin, ALockReleaseOnItsWayHoldsUpNoOtherMembersChange) {
  testing::add_file(bo.member(), kOtherId, "notes.txt", "notes");
  check_out(ann);
  testing::write_local(ann / "plan.txt", "version two");
  auto release = ws.store().hold(OpMatch{StoreOp::Delete, lock_key(kId)});
  auto gave_up =
      ws.store().hold(OpMatch{StoreOp::Delete, std::string(kManifestLockKey)}, OpWhen::After);
  std::optional<Status<AppError>> done;
  std::thread checkin([&] { done.emplace(checkin_file(ann.view(), kId, std::nullopt)); });
  // Her manifest lock is gone while her lock's release still waits.
  ASSERT_TRUE(release->wait_reached());
  ASSERT_TRUE(gave_up->wait_reached());
  gave_up->release();
  auto moved = move_file(bo.member().view(), kOtherId, "archive");
  release->release();
  checkin.join();
  EXPECT_TRUE(moved.ok()) << display(moved.error());
  ASSERT_TRUE(done && done->ok()) << display(done->error());
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));

  check_out(ann);
  testing::write_local(ann / "plan.txt", "version three");
  ws.store().fail_next(
      OpMatch{StoreOp::Delete, lock_key(kId)},
      S3Error::operation_failed("Connection timed out. Check your network and endpoint URL."));
  auto failed = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()),
            "Your changes to 'plan.txt' were saved as version 3, but the lock could not be "
            "released: S3 error: S3 operation failed: Connection timed out. Check your network "
            "and endpoint URL. Check the file in again to release it.");
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 3u);
}

TEST_F(Checkin, AnUnchangedCopyUploadsNothingAndStillReleasesTheLock) {
  check_out(ann);
  const FileEntry before = testing::stored_entry(ann.member(), kId);
  const std::string tag = testing::blob_tag(ann.member(), kId);

  ASSERT_TRUE(checkin_file(ann.view(), kId, std::nullopt).ok());

  EXPECT_EQ(testing::stored_entry(ann.member(), kId), before);
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
  EXPECT_EQ(testing::actions_of(testing::history_of(ann.member(), kId)).back(),
            HistoryAction::Unlocked);
}

TEST_F(Checkin, ALiveLockOfAnotherMemberRefusesAndNothingIsUploaded) {
  check_out(bo, LockType::Indefinite);
  testing::write_local(ann / "plan.txt", "Ann's competing edit");
  const std::string tag = testing::blob_tag(ann.member(), kId);

  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "Lock error: File is locked by Bo since 2025-03-04 09:15:07 UTC");
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
}

// Another member's lock counts until it has surely expired: the store's dates
// put it an hour past its expiry and the 300 s grace, or this member has seen
// it unchanged for that long. Neither member's wall clock decides.
TEST_F(Checkin, AnotherMembersLockCountsUntilItHasSurelyExpired) {
  check_out(bo);  // timed: expires 8 hours after kTestNow
  testing::write_local(ann / "plan.txt", "Ann's edit");
  ann.clock().set(UtcTime{testing::kTestNow.seconds + 100 * 3600, 0});
  ws.store_clock().set(UtcTime{testing::kTestNow.seconds + 8 * 3600 + 300 + 3600, 0});
  auto at_deadline = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(at_deadline.ok());
  EXPECT_EQ(display(at_deadline.error()).rfind("Lock error: File is locked by Bo since ", 0), 0u);
  ws.store_clock().advance(Duration::from_seconds(1));
  ASSERT_TRUE(checkin_file(ann.view(), kId, std::nullopt).ok());
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 2u);
  EXPECT_FALSE(testing::has_lock(ann.member(), kId));

  // Seen by Ann: the store's dates say the lock is fresh all along.
  check_out(bo);
  testing::write_local(ann / "plan.txt", "Ann's second edit");
  ASSERT_FALSE(checkin_file(ann.view(), kId, std::nullopt).ok());
  ann.clock().advance(Duration::from_seconds(8 * 3600 + 300));
  ASSERT_FALSE(checkin_file(ann.view(), kId, std::nullopt).ok());
  ann.clock().advance(Duration{0, 1});
  ASSERT_TRUE(checkin_file(ann.view(), kId, std::nullopt).ok());
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 3u);
}

// A check-in after a teammate broke the member's lock, with nobody holding
// the file since: it saves as before, and its answer names the break the
// history keeps. The history shows the break as the end of the member's
// lock: the check-in released nothing, and says no "unlocked".
TEST_F(Checkin, AfterABreakNobodyTookOverTheCopyIsSavedAndTheAnswerNamesTheBreak) {
  for (const bool edited : {true, false}) {
    SCOPED_TRACE(edited ? "an edited copy" : "an unchanged copy");
    testing::MemoryWorkspace fresh;
    Desk ann2{fresh.member("Ann")};
    Desk bo2{fresh.member("Bo")};
    testing::add_file(ann2.member(), kId, "plan.txt", "version one");
    ASSERT_TRUE(perform_checkout(ann2.view(), kId, LockType::Timed).ok());
    if (edited) testing::write_local(ann2 / "plan.txt", "Ann's edit");
    ASSERT_TRUE(force_unlock_with_history(bo2.member().view(), kId, "needed it now").ok());

    CheckinOutcome told;
    auto done = checkin_file(ann2.view(), kId, std::nullopt, &told);
    ASSERT_TRUE(done.ok()) << display(done.error());
    ASSERT_TRUE(told.lock_broken.has_value());
    EXPECT_EQ(told.lock_broken->action, HistoryAction::ForceUnlocked);
    EXPECT_EQ(told.lock_broken->by, "Bo");
    EXPECT_EQ(told.lock_broken->reason, "needed it now");
    EXPECT_EQ(told.saved_version, edited ? std::optional<std::uint32_t>(2) : std::nullopt);
    EXPECT_EQ(testing::stored_entry(bo2.member(), kId).version, edited ? 2u : 1u);
    EXPECT_EQ(testing::blob_content(bo2.member(), kId), edited ? "Ann's edit" : "version one");
    EXPECT_FALSE(load_checksum_record(ann2.folder(), kId).has_value());
    EXPECT_EQ(testing::actions_of(testing::history_of(bo2.member(), kId)),
              (std::vector<HistoryAction>{HistoryAction::Locked, HistoryAction::ForceUnlocked}));
    const std::string answered = json::write_text(told, checkin_result_record());
    EXPECT_EQ(answered.rfind("{\"lock_broken\":{\"file_id\":\"" + kId +
                                 "\",\"action\":\"force_unlocked\",\"by\":\"Bo\",\"at\":",
                             0),
              0u)
        << answered;
  }
}

TEST_F(Checkin, WithoutAnyLockOrRecordTheCopyIsSavedAsANewVersion) {
  testing::write_local(ann / "plan.txt", "version one");  // same bytes, but no record here
  ASSERT_TRUE(checkin_file(ann.view(), kId, std::nullopt).ok());
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 2u);
}

TEST_F(Checkin, AMissingLocalCopyNamesTheExpectedPathAndChangesNothing) {
  check_out(ann);
  fs::remove(ann / "plan.txt");
  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "File not found at '" + (ann / "plan.txt").string() +
                "'. Was it moved or deleted? Use 'Discard & Release' to release the lock without "
                "saving.");
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
}

TEST_F(Checkin, AFifoInPlaceOfTheCopyIsRefusedWithoutBlocking) {
  check_out(ann);
  fs::remove(ann / "plan.txt");
  ASSERT_EQ(::mkfifo((ann / "plan.txt").c_str(), 0600), 0);
  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "IO error: Not a regular file");
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
}

TEST_F(Checkin, AGivenPathIsReadInsteadAndTheEntryKeepsItsNameAndFolder) {
  check_out(ann);
  const fs::path elsewhere = ann.folder() / "draft-elsewhere.txt";
  testing::write_local(elsewhere, "from another path");
  ASSERT_TRUE(checkin_file(ann.view(), kId, elsewhere.string()).ok());
  const FileEntry e = testing::stored_entry(ann.member(), kId);
  EXPECT_EQ(e.version, 2u);
  EXPECT_EQ(e.name, "plan.txt");
  EXPECT_EQ(testing::blob_content(ann.member(), kId), "from another path");
}

TEST_F(CheckinOnMoto, AFailedLockDeleteKeepsTheCommittedVersionAndARetryUploadsNothing) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  auto no_delete =
      build_s3_client(ConnectionParams{moto.endpoint(), ws.bucket(), moto.no_delete().access_key,
                                       moto.no_delete().secret_key, moto.region()},
                      testing::sync_test_options());
  // Moto keeps the condition of a delete, as a connected handle has learned.
  no_delete.quirks().learn(ServiceQuirks::Quirk::KeepsDeleteConditions);
  Desk& desk = ann;
  check_out(desk);
  testing::write_local(desk / "plan.txt", "version two");

  testing::Member limited(std::move(no_delete), ws.key(), "Ann");
  const WorkspaceView limited_view{limited.view(), desk.folder(), 8, false};
  auto first = checkin_file(limited_view, kId, std::nullopt);
  ASSERT_FALSE(first.ok());
  // The version is committed: the answer says so before what failed.
  EXPECT_EQ(display(first.error())
                .rfind("Your changes to 'plan.txt' were saved as version 2, but the lock could "
                       "not be released: S3 error: S3 operation failed: ",
                       0),
            0u)
      << display(first.error());
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 2u);
  EXPECT_EQ(load_checksum_record(desk.folder(), kId), sha256_hex(std::string_view("version two")));
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));

  const std::string tag = testing::blob_tag(ann.member(), kId);
  ASSERT_TRUE(checkin_file(desk.view(), kId, std::nullopt).ok());
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 2u);
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
  EXPECT_FALSE(testing::has_lock(ann.member(), kId));
}

// Ann's index write comes after Bo took her manifest lock over (it had gone
// stale by the store's clock) and changed the index: her write, conditional on the
// index she read, is refused. That commits nothing: the version before stays
// readable, Bo's change stays, and a repeated check-in saves her edit.
TEST_F(Checkin, AnIndexChangedUnderTheCommitCommitsNothingAndARepeatSucceeds) {
  testing::add_file(ann.member(), kOtherId, "notes.txt", "notes");
  check_out(ann);
  testing::write_local(ann / "plan.txt", "version two!");
  bool moved = false;
  ws.store().at({StoreOp::Put, std::string(kManifestKey)}, OpWhen::Before, [&] {
    ws.store_clock().advance(testing::kManifestLockLeftBehind);
    moved = move_file(bo.member().view(), kOtherId, "archive").ok();
  });

  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_TRUE(moved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), kWorkspaceGrabbedText);
  EXPECT_EQ(testing::unreadable_entries(bo.member()), std::vector<std::string>{});
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 1u);
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "version one");
  EXPECT_EQ(ws.store().count(StoreOp::Copy), 0u);
  EXPECT_TRUE(testing::list_keys(ws.store(), ".tavilund/staging/").empty());
  EXPECT_TRUE(testing::has_lock(ann.member(), kId));

  auto again = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_TRUE(again.ok()) << display(again.error());
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "version two!");
  EXPECT_EQ(testing::stored_entry(bo.member(), kOtherId).folder, "archive");
  EXPECT_FALSE(testing::has_lock(ann.member(), kId));
}

// As Ann's index write comes, Bo has broken her lock and checked his own copy
// in over her content (her manifest lock is stale by the store's clock). The index
// then describes Bo's version, not the one Ann replaced: Ann's check-in must
// not describe her content over his.
TEST_F(Checkin, AVersionCommittedOverTheCopyMeanwhileIsNotDescribedAsHers) {
  check_out(ann);
  testing::write_local(ann / "plan.txt", "Ann's edit");
  testing::write_local(bo / "plan.txt", "Bo's edit");
  bool bo_checked_in = false;
  ws.store().at({StoreOp::Put, std::string(kManifestKey)}, OpWhen::Before, [&] {
    ws.store_clock().advance(testing::kManifestLockLeftBehind);
    bo_checked_in = force_unlock_with_history(bo.member().view(), kId, "needed it now").ok() &&
                    checkin_file(bo.view(), kId, std::nullopt).ok();
  });

  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_TRUE(bo_checked_in);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(testing::unreadable_entries(bo.member()), std::vector<std::string>{});
  const FileEntry e = testing::stored_entry(bo.member(), kId);
  EXPECT_EQ(e.version, 2u);
  EXPECT_EQ(e.uploaded_by, "Bo");
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "Bo's edit");
}

// Every attempt of the staged write goes to a key of its own and is sent
// once: one that failed in a way another attempt may mend is followed by an
// attempt to a fresh key, so a first attempt that lands late can only meet a
// key no commit names. A failure no attempt mends is not tried again.
TEST_F(Checkin, EveryAttemptOfTheStagedWriteGoesToAKeyOfItsOwn) {
  struct Case {
    const char* what;
    S3Error failure;
    bool saved;
  };
  const Case cases[] = {
      {"no answer in time", S3Error::operation_failed("Connection timed out"), true},
      {"a failure no attempt mends", S3Error::final_failure("certificate refused"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryWorkspace fresh;
    Desk ann2{fresh.member("Ann")};
    testing::add_file(ann2.member(), kId, "plan.txt", "version one");
    ASSERT_TRUE(perform_checkout(ann2.view(), kId, LockType::Timed).ok());
    testing::write_local(ann2 / "plan.txt", "version two");
    fresh.store().fail_next({StoreOp::Put, ".tavilund/staging/" + kId, true}, c.failure);

    auto done = checkin_file(ann2.view(), kId, std::nullopt);
    std::vector<std::string> staged;
    for (const StoreOpRecord& op : fresh.store().operations()) {
      if (op.op == StoreOp::Put && op.key.starts_with(".tavilund/staging/")) {
        staged.push_back(op.key);
      }
    }
    EXPECT_EQ(done.ok(), c.saved);
    EXPECT_EQ(testing::stored_entry(ann2.member(), kId).version, c.saved ? 2u : 1u);
    ASSERT_EQ(staged.size(), c.saved ? 2u : 1u) << ::testing::PrintToString(staged);
    if (c.saved) {
      EXPECT_NE(staged[0], staged[1]);
    }
    EXPECT_TRUE(testing::list_keys(fresh.store(), ".tavilund/staging/").empty());
  }
}

// Whatever the checksums say, a copy is saved only over the version it was
// checked out from: a version that restores the same bytes is still another
// member's newer version.
TEST_F(Checkin, ACopyWhoseVersionIsNotTheIndexsIsRefusedWhateverTheChecksumsSay) {
  Desk cy{ws.member("Cy")};
  check_out(ann);
  testing::write_local(ann / "plan.txt", "Ann's edit");
  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "needed it").ok());
  check_out(bo);
  testing::write_local(bo / "plan.txt", "Bo's edit");
  ASSERT_TRUE(checkin_file(bo.view(), kId, std::nullopt).ok());
  // Cy puts the text Ann checked out back, as version 3.
  check_out(cy);
  testing::write_local(cy / "plan.txt", "version one");
  ASSERT_TRUE(checkin_file(cy.view(), kId, std::nullopt).ok());

  auto anns = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(anns.ok());
  EXPECT_EQ(display(anns.error()),
            "Cy checked in a newer version of 'plan.txt' while you had it checked out. Nothing was "
            "saved; your copy stays at '" +
                (ann / "plan.txt").string() +
                "'. Check the file out again to get that version; your copy will be kept beside "
                "it.");
  const FileEntry e = testing::stored_entry(bo.member(), kId);
  EXPECT_EQ(e.version, 3u);
  EXPECT_EQ(e.uploaded_by, "Cy");
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "version one");
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Ann's edit");
}

// A copy checked out by an earlier build has a checksum record and no record
// of its version: it is judged by the checksum, as that build judged it.
TEST_F(Checkin, ACopyCheckedOutByAnEarlierBuildIsJudgedByItsChecksum) {
  check_out(ann);
  fs::remove(ann.folder() / ".checksums" / (kId + ".base"));
  testing::write_local(ann / "plan.txt", "version two");
  auto done = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "version two");

  // And refused over another member's version.
  check_out(ann);
  fs::remove(ann.folder() / ".checksums" / (kId + ".base"));
  testing::write_local(ann / "plan.txt", "version three");
  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "needed it").ok());
  check_out(bo);
  testing::write_local(bo / "plan.txt", "Bo's edit");
  ASSERT_TRUE(checkin_file(bo.view(), kId, std::nullopt).ok());
  auto refused = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display(refused.error()).rfind("Bo checked in a newer version of 'plan.txt'", 0), 0u)
      << display(refused.error());
}

// Ann's index write gets no answer and never lands: she is told it could not
// be confirmed. Bo then takes the file over and checks in version 2; Ann's
// repeat is refused, and that ends her pending check-in: once she checked
// Bo's version out, a version 3 that happens to hold her unconfirmed text is
// Cy's, not hers, and her edit of version 2 is refused over it.
TEST_F(Checkin, AnUnconfirmedCheckinEndsWithItsRefusalAndVouchesForNoOtherVersion) {
  Desk cy{ws.member("Cy")};
  check_out(ann);
  testing::write_local(ann / "plan.txt", "Ann's edit");
  ws.store().fail_next({StoreOp::Put, std::string(kManifestKey)},
                       S3Error::operation_failed("Connection timed out"));
  ::testing::internal::CaptureStderr();
  auto first = checkin_file(ann.view(), kId, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(display(first.error()),
            "The check-in of 'plan.txt' could not be confirmed: the storage did not answer in "
            "time. Your copy is kept; check the file in again to finish it.");
  EXPECT_TRUE(load_pending_record(ann.folder(), kId).has_value());

  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "Ann is away").ok());
  check_out(bo);
  testing::write_local(bo / "plan.txt", "Bo's edit");
  ASSERT_TRUE(checkin_file(bo.view(), kId, std::nullopt).ok());
  auto repeat = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(repeat.ok());
  EXPECT_EQ(display(repeat.error())
                .rfind("Bo checked in a newer version of 'plan.txt' while you "
                       "had it checked out. Nothing was saved;",
                       0),
            0u)
      << display(repeat.error());
  EXPECT_FALSE(load_pending_record(ann.folder(), kId).has_value());

  auto again = check_out_file(ann.view(), kId, LockType::Timed, LocalEdits::KeepBeside);
  ASSERT_TRUE(again.ok()) << display(again.error());
  ASSERT_TRUE(force_unlock_with_history(cy.member().view(), kId, "taking it over").ok());
  check_out(cy);
  testing::write_local(cy / "plan.txt", "Ann's edit");
  ASSERT_TRUE(checkin_file(cy.view(), kId, std::nullopt).ok());

  testing::write_local(ann / "plan.txt", "Ann's edit of Bo's version");
  auto last = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(display(last.error()).rfind("Cy checked in a newer version of 'plan.txt'", 0), 0u)
      << display(last.error());
  const FileEntry e = testing::stored_entry(bo.member(), kId);
  EXPECT_EQ(e.version, 3u);
  EXPECT_EQ(e.uploaded_by, "Cy");
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "Ann's edit");
}

// On a store that checks no write (every conditional write answered 501),
// the commit's index write is kept by a look right before a plain write, and
// another member's, whose look came before it, can land right after it. A
// commit the read afterwards finds written over is made again; one written
// over on every try is answered "could not be confirmed", the copy and its
// pending record kept, and the next check-in finishes it.
class CheckinUnchecked : public ::testing::Test {
 protected:
  static ServiceBehaviour unchecked() {
    ServiceBehaviour b;
    b.create_only_writes = Condition::NotImplemented;
    b.if_match_writes = Condition::NotImplemented;
    return b;
  }
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    testing::add_file(ann.member(), kOtherId, "other.txt", "other");  // learns create-only's 501
    testing::add_file(ann.member(), kId, "plan.txt", "version one");  // and If-Match's
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    testing::write_local(ann / "plan.txt", "version two");
    auto before = fetch_manifest(ann.member().view());
    ASSERT_TRUE(before.ok());
    before_ = *before;
  }
  void TearDown() override { (void)::testing::internal::GetCapturedStderr(); }
  // Bo's index, made before Ann's commit, lands right after her index write.
  void written_over(bool every_try) {
    ws.store().at_each(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After, [=, this] {
      if (bos_ || (!every_try && anns_ > 0)) return;  // his own write passes
      ++anns_;
      bos_ = true;
      EXPECT_TRUE(save_manifest(bo.member().view(), before_).ok());
      bos_ = false;
    });
  }

  testing::MemoryWorkspace ws{unchecked()};
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  Manifest before_;
  int anns_ = 0;
  bool bos_ = false;
};

TEST_F(CheckinUnchecked, ACommitWrittenOverRightAfterIsMadeAgain) {
  written_over(false);
  CheckinOutcome told;
  auto done = checkin_file(ann.view(), kId, std::nullopt, &told);
  ASSERT_TRUE(done.ok()) << display(done.error());
  EXPECT_EQ(told.saved_version, 2u);
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "version two");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
}

TEST_F(CheckinUnchecked, ACommitWrittenOverOnEveryTryIsUnconfirmedAndTheNextCheckinFinishesIt) {
  written_over(true);
  auto first = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(first.ok());
  const auto* refusal = std::get_if<AppError::Message>(&first.error().v);
  ASSERT_NE(refusal, nullptr) << display(first.error());
  EXPECT_EQ(refusal->about, AppError::Message::About::Unconfirmed);
  EXPECT_EQ(refusal->subject, "plan.txt");
  EXPECT_EQ(display(first.error()),
            "The check-in of 'plan.txt' could not be confirmed: this storage cannot check writes, "
            "and another member changed the workspace at the same moment. Your copy is kept; "
            "check the file in again to finish it.");
  EXPECT_EQ(anns_, kChangeTries);
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 1u);
  EXPECT_TRUE(load_pending_record(ann.folder(), kId).has_value());
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "version two");
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));  // still hers

  ws.store().at_each(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After,
                     [this] { bos_ = true; });  // nobody writes over it now
  ASSERT_TRUE(checkin_file(ann.view(), kId, std::nullopt).ok());
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
  EXPECT_FALSE(load_pending_record(ann.folder(), kId).has_value());
}

// A pending check-in ends with a checkout or a discard of the file too.
TEST_F(Checkin, APendingCheckinEndsWithACheckoutOrADiscard) {
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "checked out again");
    testing::MemoryWorkspace fresh;
    Desk ann2{fresh.member("Ann")};
    testing::add_file(ann2.member(), kId, "plan.txt", "version one");
    ASSERT_TRUE(perform_checkout(ann2.view(), kId, LockType::Timed).ok());
    testing::write_local(ann2 / "plan.txt", "Ann's edit");
    fresh.store().fail_next({StoreOp::Put, std::string(kManifestKey)},
                            S3Error::operation_failed("Connection timed out"));
    ::testing::internal::CaptureStderr();
    ASSERT_FALSE(checkin_file(ann2.view(), kId, std::nullopt).ok());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(load_pending_record(ann2.folder(), kId).has_value());
    if (discard) {
      auto done = cancel_checkout_file(ann2.view(), kId);
      ASSERT_TRUE(done.ok()) << display(done.error());
    } else {
      // Her lock went meanwhile (a teammate broke it); she takes the file again.
      auto bo2 = fresh.member("Bo");
      ASSERT_TRUE(force_unlock_with_history(bo2->view(), kId, "back soon").ok());
      auto done = check_out_file(ann2.view(), kId, LockType::Timed, LocalEdits::KeepBeside);
      ASSERT_TRUE(done.ok()) << display(done.error());
    }
    EXPECT_FALSE(load_pending_record(ann2.folder(), kId).has_value());
  }
}

TEST_F(Checkin, TheVersionIsNeverRaisedPastItsLimit) {
  auto set = change_manifest(ann.member().view(), [](Manifest& m) -> Status<AppError> {
    m.files[kId].version = std::numeric_limits<std::uint32_t>::max();
    return kOk;
  });
  ASSERT_TRUE(set.ok());
  testing::write_local(ann / "plan.txt", "one more");
  const std::string tag = testing::blob_tag(ann.member(), kId);
  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "Version limit reached for file: " + kId);
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 4'294'967'295u);
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
}

TEST_F(Checkin, AFileWhoseNameAnotherCheckedOutFileHoldsIsNotSavedFromThatCopy) {
  testing::add_file(ann.member(), kOtherId, "plan.txt", "the archive's plan", "archive");
  check_out(ann);  // kId holds the name plan.txt on this desk
  testing::write_local(ann / "plan.txt", "edits of the first file");
  auto result = checkin_file(ann.view(), kOtherId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "Another checked-out file already uses the name 'plan.txt'. Check it in or discard it "
            "first.");
  EXPECT_EQ(testing::blob_content(ann.member(), kOtherId), "the archive's plan");
}

TEST_F(Checkin, AnUnlistedOrMalformedIdentifierIsNotFound) {
  for (const std::string id : {"ffffffffffff", "../x"}) {
    auto result = checkin_file(ann.view(), id, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(display(result.error()), "File not found: " + id);
  }
}

TEST_F(Checkin, ACopyOverOneHundredMegabytesIsRefusedBeforeItIsRead) {
  check_out(ann);
  const std::string tag = testing::blob_tag(ann.member(), kId);
  // Sparse: the size is there without the machine writing 100 MB.
  fs::resize_file(ann / "plan.txt", 104'857'601);
  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File exceeds maximum size of 100 MB");
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
}

TEST_F(Checkin, AnOversizedLockObjectIsRefusedWithItsKindAndLimit) {
  testing::put_text(ann.storage(), lock_key(kId), std::string(65'537, ' '));
  testing::write_local(ann / "plan.txt", "version two");
  auto result = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "S3 error: S3 operation failed: Lock object is larger than the limit of 64 KiB");
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
}

// Ann checks in through a proxy; Bo breaks her lock and checks the file out
// at a chosen point between her steps.
class CheckinAgainstABreak : public ::testing::Test {
 protected:
  using When = testing::InterleavingProxy::When;

  void SetUp() override { testing::add_file(ann.member(), kId, "plan.txt", "version one"); }

  void bo_takes_over() {
    auto broken = force_unlock_with_history(bo.member().view(), kId, "needed it now");
    auto taken = perform_checkout(bo.view(), kId, LockType::Timed);
    bo_took_over = broken.ok() && taken.ok();
  }
  // Ann checks out, edits and checks in while Bo takes the file over right
  // before or after her `method` request to `key`; her check-in is refused.
  // The hook is armed by `arm` (a proxy.on… call that runs bo_takes_over);
  // Ann's check-in is refused with `expected`.
  template <typename Arm>
  void ann_checks_in_while_bo_takes_over(Arm&& arm, std::string_view expected) {
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    testing::write_local(ann / "plan.txt", "Ann's edit");
    arm();

    auto result = checkin_file(ann.view(), kId, std::nullopt);
    ASSERT_TRUE(proxy.fired());
    ASSERT_TRUE(bo_took_over);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(display(result.error()), expected);
  }
  void expect_bos_lock_stands() {
    auto body = testing::get_text(ann.storage(), lock_key(kId));
    ASSERT_TRUE(body.has_value());
    auto lock = parse_lock_file(*body);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock->locked_by, "Bo");
    // Ann's check-in added no "unlocked" line after Bo's checkout.
    const auto history = testing::history_of(ann.member(), kId);
    EXPECT_EQ(testing::actions_of(history),
              (std::vector<HistoryAction>{HistoryAction::Locked, HistoryAction::ForceUnlocked,
                                          HistoryAction::Locked}));
    EXPECT_EQ(history.back().by, "Bo");
    EXPECT_TRUE(load_checksum_record(ann.folder(), kId).has_value());
  }

  testing::MotoWorkspace ws;
  testing::InterleavingProxy proxy;
  Desk ann{std::make_unique<testing::Member>(proxy.storage(ws.bucket()), ws.key(), "Ann")};
  Desk bo{ws.member("Bo")};
  bool bo_took_over = false;
};

TEST_F(CheckinAgainstABreak, ALockBrokenBeforeTheCommitCommitsAndReleasesNothing) {
  ann_checks_in_while_bo_takes_over(
      [&] {
        proxy.on_prefix("PUT", ws.bucket(), ".tavilund/staging/" + kId, When::Before,
                        [&] { bo_takes_over(); });
      },
      testing::kBrokenWhileCheckingInText);
  if (HasFatalFailure()) return;
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
  expect_bos_lock_stands();

  // Bo's own check-in is the next version; Ann's edit replaces nothing.
  testing::write_local(bo / "plan.txt", "Bo's edit");
  auto bos = checkin_file(bo.view(), kId, std::nullopt);
  ASSERT_TRUE(bos.ok()) << display(bos.error());
  const FileEntry e = testing::stored_entry(bo.member(), kId);
  EXPECT_EQ(e.version, 2u);
  EXPECT_EQ(e.uploaded_by, "Bo");
  EXPECT_EQ(testing::blob_content(bo.member(), kId), "Bo's edit");
}

TEST_F(CheckinAgainstABreak, ALockBrokenAfterTheCommitIsNotDeleted) {
  ann_checks_in_while_bo_takes_over(
      [&] { proxy.on("PUT", std::string(kManifestKey), When::After, [&] { bo_takes_over(); }); },
      testing::kBrokenAfterCommitText);
  if (HasFatalFailure()) return;
  // Ann's version was committed before the break; Bo checked it out.
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 2u);
  EXPECT_EQ(testing::read_local(bo / "plan.txt"), "Ann's edit");
  expect_bos_lock_stands();
}

// What Bo does while Ann's check-in write is held at her proxy.
enum class BoDoes { Breaks, BreaksAndChecksOut, BreaksChecksOutAndChecksIn };

std::string name_of(const ::testing::TestParamInfo<BoDoes>& info) {
  switch (info.param) {
    case BoDoes::Breaks:
      return "Breaks";
    case BoDoes::BreaksAndChecksOut:
      return "BreaksAndChecksOut";
    case BoDoes::BreaksChecksOutAndChecksIn:
      return "BreaksChecksOutAndChecksIn";
  }
  return "";
}

// Ann's check-in is slow to write her edit: every try of it is held at her
// proxy until Bo has acted, and only then reaches the service. Whatever Bo
// did, Ann is refused, nothing of hers replaces a version, every version the
// index lists stays readable, and the next step of either member works.
class CheckinWriteHeldDuringABreak : public CheckinAgainstABreak,
                                     public ::testing::WithParamInterface<BoDoes> {};

TEST_P(CheckinWriteHeldDuringABreak, LeavesEveryVersionReadableAndTheNextStepsWorking) {
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's edit");
  proxy.hold_prefix("PUT", ws.bucket(), ".tavilund/staging/" + kId,
                    testing::InterleavingProxy::Holding::All);
  std::optional<Status<AppError>> anns;
  std::thread checkin([&] { anns.emplace(checkin_file(ann.view(), kId, std::nullopt)); });
  ASSERT_TRUE(proxy.wait_until_held());

  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "needed it now").ok());
  if (GetParam() != BoDoes::Breaks) {
    ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
  }
  if (GetParam() == BoDoes::BreaksChecksOutAndChecksIn) {
    testing::write_local(bo / "plan.txt", "Bo's edit");
    auto bos = checkin_file(bo.view(), kId, std::nullopt);
    ASSERT_TRUE(bos.ok()) << display(bos.error());
  }
  proxy.release_held();
  checkin.join();

  ASSERT_TRUE(anns.has_value());
  ASSERT_FALSE(anns->ok());
  EXPECT_EQ(display(anns->error()), testing::kBrokenWhileCheckingInText);
  EXPECT_EQ(testing::unreadable_entries(bo.member()), std::vector<std::string>{});
  switch (GetParam()) {
    case BoDoes::Breaks: {
      // As the refusal advises, Ann checks the file out again: she is asked
      // first, and on her yes her edit is kept beside the fresh copy.
      EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 1u);
      auto asked = perform_checkout(ann.view(), kId, LockType::Timed);
      ASSERT_FALSE(asked.ok());
      EXPECT_EQ(display(asked.error()), testing::kLocalEditsText);
      EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Ann's edit");
      auto again = check_out_file(ann.view(), kId, LockType::Timed, LocalEdits::KeepBeside);
      ASSERT_TRUE(again.ok()) << display(again.error());
      EXPECT_EQ(testing::read_local(ann / "plan.txt"), "version one");
      ASSERT_TRUE(again->kept_copy.has_value());
      EXPECT_EQ(*again->kept_copy, ann / "plan (my edits).txt");
      EXPECT_EQ(testing::read_local(*again->kept_copy), "Ann's edit");
      break;
    }
    case BoDoes::BreaksAndChecksOut: {
      auto discard = cancel_checkout_file(bo.view(), kId);
      ASSERT_TRUE(discard.ok()) << display(discard.error());
      EXPECT_EQ(testing::blob_content(bo.member(), kId), "version one");
      break;
    }
    case BoDoes::BreaksChecksOutAndChecksIn: {
      const FileEntry e = testing::stored_entry(bo.member(), kId);
      EXPECT_EQ(e.version, 2u);
      EXPECT_EQ(e.uploaded_by, "Bo");
      EXPECT_EQ(testing::blob_content(bo.member(), kId), "Bo's edit");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Each, CheckinWriteHeldDuringABreak,
                         ::testing::Values(BoDoes::Breaks, BoDoes::BreaksAndChecksOut,
                                           BoDoes::BreaksChecksOutAndChecksIn),
                         name_of);

// Ann, talking through a proxy with `options`, has checked "plan.txt" out
// and edited it to "Ann's version"; Bo talks to the store directly.
struct AnnEditsThroughAProxy {
  explicit AnnEditsThroughAProxy(S3ClientOptions options)
      : ann{std::make_unique<testing::Member>(proxy.storage(ws.bucket(), std::move(options)),
                                              ws.key(), "Ann")} {
    testing::add_file(ann.member(), kId, "plan.txt", "version one");
    EXPECT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    testing::write_local(ann / "plan.txt", "Ann's version");
  }
  testing::MotoWorkspace ws;
  testing::InterleavingProxy proxy;
  Desk ann;
  Desk bo{ws.member("Bo")};
};

// Ann's first try of a check-in request gets no answer in time (it is held at
// her proxy until her attempt's limit ends it: the session tests' limit,
// which her other requests, answered by moto, meet on any machine); she tries
// again and her check-in succeeds. Bo then checks out
// her version and checks in his. Only then does her first try reach the
// service: late, it must replace nothing.
TEST(CheckinLateDuplicate, AFirstTryThatArrivesAfterTheNextVersionReplacesNothing) {
  struct Case {
    const char* held;  // the request of Ann's check-in that arrives late
    const char* key_prefix;
  };
  for (const Case c : {Case{"the staged write", ".tavilund/staging/"},
                       Case{"the copy over the blob", ".tavilund/files/"}}) {
    SCOPED_TRACE(c.held);
    AnnEditsThroughAProxy scene(testing::sync_test_options());
    if (HasFatalFailure()) return;
    auto& [ws, proxy, ann, bo] = scene;

    proxy.hold_prefix("PUT", ws.bucket(), std::string(c.key_prefix) + kId);
    auto anns = checkin_file(ann.view(), kId, std::nullopt);
    ASSERT_TRUE(anns.ok()) << display(anns.error());
    ASSERT_TRUE(proxy.wait_until_held(std::chrono::seconds(0)));
    ASSERT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);

    ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
    EXPECT_EQ(testing::read_local(bo / "plan.txt"), "Ann's version");
    testing::write_local(bo / "plan.txt", "Bo's version");
    auto bos = checkin_file(bo.view(), kId, std::nullopt);
    ASSERT_TRUE(bos.ok()) << display(bos.error());

    proxy.release_held();
    ASSERT_TRUE(proxy.wait_until_delivered());
    EXPECT_EQ(testing::unreadable_entries(bo.member()), std::vector<std::string>{});
    EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 3u);
    EXPECT_EQ(testing::blob_content(bo.member(), kId), "Bo's version");
  }
}

}  // namespace
}  // namespace tavilund
