/*
 * Tests giving up a checkout: the lock is released, the local copy and its checksum record are
 * removed, and the stored version stays as it was. Each test brings a desk into some state,
 * cancels, and then looks at the local folder, the lock object and the history. The order inside
 * the call matters: the lock has to be released before local files are touched, so that a refusal
 * or a failed delete leaves the member's edits in place. The last test breaks into the call
 * halfway to show that a lock taken meanwhile survives.
 */
#include "locks/cancel_checkout.hpp"

#include <gtest/gtest.h>

#include "fixtures/lock_test_util.hpp"
#include "locks/break_locks.hpp"
#include "locks/checkout.hpp"
#include "workspace/checksum_records.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::kOtherId;
namespace fs = std::filesystem;

// The base supplies the desks, the workspace and a stored plan.txt under kId, which the tests
// check out without adding it themselves.
template <typename Desks>
class CancelCheckoutOn : public Desks {
 protected:
  // Returns void because the ASSERT macros leave a function without a value; a failure ends this
  // helper, not the test that called it.
  void check_out(Desk& who, const std::string& id = kId) {
    auto path = perform_checkout(who.view(), id, LockType::Timed);
    ASSERT_TRUE(path.ok()) << display(path.error());
  }
};
using CancelCheckout = CancelCheckoutOn<testing::TwoDeskTest>;
// With an account of moto's that may not delete.
using CancelCheckoutOnMoto = CancelCheckoutOn<testing::TwoDeskMotoTest>;

TEST_F(CancelCheckout, DiscardsTheEditAndReleasesTheLockLeavingTheStoredVersion) {
  check_out(ann);
  testing::write_local(ann / "plan.txt", "unsaved changes");
  // The tag is taken before the cancel and compared afterwards, to show that the edit was not
  // uploaded.
  const std::string tag = testing::blob_tag(ann.member(), kId);

  ASSERT_TRUE(cancel_checkout_file(ann.view(), kId).ok());

  EXPECT_FALSE(testing::local_exists(ann / "plan.txt"));
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
  // The record goes, but the folder that holds the records stays.
  EXPECT_TRUE(fs::is_directory(ann.folder() / ".checksums"));
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::blob_tag(ann.member(), kId), tag);
  EXPECT_EQ(testing::stored_entry(ann.member(), kId).version, 1u);
  const auto history = testing::history_of(ann.member(), kId);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].action, HistoryAction::Unlocked);
  EXPECT_EQ(history[1].by, "Ann");
  // Giving up one's own lock carries no reason, unlike a forced break, which stores one even if it
  // is empty.
  EXPECT_FALSE(history[1].reason.has_value());
}

TEST_F(CancelCheckout, ALiveLockOfAnotherMemberRefusesAndLeavesEverythingInPlace) {
  check_out(ann);
  testing::write_local(ann / "plan.txt", "unsaved changes");
  // Bo broke Ann's lock and took the file himself.
  ASSERT_TRUE(delete_object(ann.storage(), lock_key(kId)).ok());
  check_out(bo);

  auto result = cancel_checkout_file(ann.view(), kId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()),
            "Lock error: File is locked by Bo since 2025-03-04 09:15:07 UTC");
  // The refusal comes before anything local is removed, so Ann can still save her edits elsewhere.
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "unsaved changes");
  EXPECT_TRUE(load_checksum_record(ann.folder(), kId).has_value());
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
}

TEST_F(CancelCheckoutOnMoto, AFailedLockDeleteKeepsTheLocalEdits) {
  check_out(ann);
  testing::write_local(ann / "plan.txt", "unsaved changes");
  testing::MotoServer& moto = testing::MotoServer::shared();
  testing::Member limited(
      build_s3_client(ConnectionParams{moto.endpoint(), ws.bucket(), moto.no_delete().access_key,
                                       moto.no_delete().secret_key, moto.region()},
                      testing::sync_test_options()),
      ws.key(), "Ann");
  // Moto keeps the condition of a delete, as a connected handle has learned.
  limited.s3().quirks().learn(ServiceQuirks::Quirk::KeepsDeleteConditions);

  // Joins the account that may not delete to Ann's real folder, so the call sees her edits and her
  // record but fails at the lock.
  auto result = cancel_checkout_file(WorkspaceView{limited.view(), ann.folder(), 8, false}, kId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()).rfind("S3 error: S3 operation failed: ", 0), 0u);
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "unsaved changes");
  EXPECT_TRUE(load_checksum_record(ann.folder(), kId).has_value());
  // The one line is that of the checkout; a release that failed is not recorded.
  EXPECT_EQ(testing::history_of(ann.member(), kId).size(), 1u);
}

TEST_F(CancelCheckout, ACopyDeletedByHandStillReleasesTheLock) {
  check_out(ann);
  fs::remove(ann / "plan.txt");
  ASSERT_TRUE(cancel_checkout_file(ann.view(), kId).ok());
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::actions_of(testing::history_of(ann.member(), kId)).back(),
            HistoryAction::Unlocked);
}

TEST_F(CancelCheckout, AFileNoLongerListedKeepsItsCopyButLosesRecordAndLock) {
  check_out(ann);
  // Takes the file out of the manifest while it is checked out. Its local name is then unknown, so
  // the copy stays, whereas the record and the lock are found by identifier and can still go.
  auto removed = change_manifest(ann.member().view(), [](Manifest& m) -> Status<AppError> {
    m.files.erase(kId);
    return kOk;
  });
  ASSERT_TRUE(removed.ok());
  ASSERT_TRUE(cancel_checkout_file(ann.view(), kId).ok());
  EXPECT_TRUE(testing::local_exists(ann / "plan.txt"));
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kId)));
}

TEST_F(CancelCheckout, ANameThatIsNotALocalPathDeletesNoLocalFileButReleasesTheLock) {
  // Joined to the desk's folder, this name would point at the parent folder. The lock is stored
  // directly, so the release is the only history line.
  testing::add_file(ann.member(), kOtherId, "..", "content");
  testing::put_lock(ann.storage(), testing::timed_lock(kOtherId, "Ann", testing::kTestNow));
  ASSERT_TRUE(cancel_checkout_file(ann.view(), kOtherId).ok());
  EXPECT_TRUE(fs::is_directory(ann.folder()));
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kOtherId)));
  EXPECT_EQ(testing::actions_of(testing::history_of(ann.member(), kOtherId)),
            std::vector<HistoryAction>{HistoryAction::Unlocked});
}

TEST_F(CancelCheckout, TheWorkingCopyOfAnotherCheckedOutFileOfTheSameNameStays) {
  // Two stored files share a name and so the same local path. The desk holds a checksum record for
  // the first one but none for the second, whose lock was stored without a checkout. Cancelling
  // the second must therefore not delete plan.txt, which holds edits of the first.
  testing::add_file(ann.member(), kOtherId, "plan.txt", "the archive's plan", "archive");
  check_out(ann);  // kId holds plan.txt on this desk
  testing::write_local(ann / "plan.txt", "edits of the first file");
  testing::put_lock(ann.storage(), testing::timed_lock(kOtherId, "Ann", testing::kTestNow));

  ASSERT_TRUE(cancel_checkout_file(ann.view(), kOtherId).ok());
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "edits of the first file");
  EXPECT_FALSE(testing::exists(ann.storage(), lock_key(kOtherId)));
  EXPECT_TRUE(load_checksum_record(ann.folder(), kId).has_value());
}

TEST_F(CancelCheckout, AMalformedIdentifierNamesNoKey) {
  auto result = cancel_checkout_file(ann.view(), "../manifest");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File not found: ../manifest");
}

// A discard reads the whole blob between its first look at the lock and its
// delete. Bo breaks Ann's lock and checks the file out during that read: her
// discard must leave his lock (and her edits) alone, so that nobody else can
// check the file out beside him.
TEST(CancelCheckoutRace, ABreakAndACheckoutDuringTheBlobReadKeepTheNewLock) {
  testing::MemoryWorkspace ws;
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  Desk cy{ws.member("Cy")};
  testing::add_file(ann.member(), kId, "plan.txt", std::string(2 * 1024 * 1024, 'p'));
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's unsaved edit");
  bool fired = false;
  bool bo_took_it = false;
  // Set after Ann's checkout, so that her own download does not set it off. It runs once the blob
  // has been read, between the first look at the lock and the delete.
  ws.store().at(OpMatch{StoreOp::Get, testing::blob_key_of(kId)}, OpWhen::After, [&] {
    fired = true;
    bo_took_it = force_unlock_with_history(bo.member().view(), kId, "urgent").ok() &&
                 perform_checkout(bo.view(), kId, LockType::Timed).ok();
  });

  auto discard = cancel_checkout_file(ann.view(), kId);
  // Asserted before the result is judged: if the hook had not run, or Bo had not got the file,
  // there would have been no race to test.
  ASSERT_TRUE(fired);
  ASSERT_TRUE(bo_took_it);
  ASSERT_FALSE(discard.ok());
  EXPECT_EQ(display(discard.error()), testing::kLockChangedText);
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Ann's unsaved edit");
  // Cy is refused because Bo's lock is still there; had the discard deleted it, this checkout
  // would succeed and two members would hold the file.
  auto third = perform_checkout(cy.view(), kId, LockType::Timed);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(display(third.error()), "File is already locked");
}

}  // namespace
}  // namespace tavilund
