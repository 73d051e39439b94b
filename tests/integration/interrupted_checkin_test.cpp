// A check-in that stopped between its blob write and its manifest commit: the
// blob holds an edit the index does not describe. Readers refuse it with a
// text naming the file, a discard refuses to leave it behind, and the next
// check-in of the edit completes the change.
#include <gtest/gtest.h>

#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "maintenance/backup.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/viewing_copy.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::kOtherId;
namespace fs = std::filesystem;

constexpr std::string_view kMismatch =
    "The stored content of 'plan.txt' does not match the file index: a check-in of it may have "
    "been interrupted. It can be read again once the file is checked in.";

class InterruptedCheckin : public testing::TwoDeskTest {
 protected:
  // Ann checks the file out and edits it; her check-in writes the blob and
  // goes no further (the host went away before the commit).
  void SetUp() override {
    testing::TwoDeskTest::SetUp();
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    testing::write_local(ann / "plan.txt", "unfinished edit");
    auto sealed = encrypt_envelope(to_bytes("unfinished edit"), ann.member().key());
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(put_object(ann.storage(), testing::blob_key_of(kId), *sealed, false).ok());
  }
};

TEST_F(InterruptedCheckin, AViewingCopyNamesTheFileInsteadOfServingTheEdit) {
  auto copy = download_copy_file(bo.view(), kId);
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(display(copy.error()), kMismatch);
  EXPECT_FALSE(testing::local_exists(bo / ".readonly" / "plan.txt"));
}

TEST_F(InterruptedCheckin, AnotherMembersCheckoutIsRefusedAndLeavesNoLock) {
  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "Ann is away").ok());
  auto checkout = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_FALSE(checkout.ok());
  EXPECT_EQ(display(checkout.error()), kMismatch);
  EXPECT_FALSE(testing::local_exists(bo / "plan.txt"));
  EXPECT_FALSE(load_checksum_record(bo.folder(), kId).has_value());
  EXPECT_FALSE(testing::exists(bo.storage(), lock_key(kId)));
}

TEST_F(InterruptedCheckin, ADiscardIsRefusedAndTheNextCheckinCompletesTheChange) {
  auto discard = cancel_checkout_file(ann.view(), kId);
  ASSERT_FALSE(discard.ok());
  EXPECT_EQ(display(discard.error()),
            "Cannot discard \u2014 the stored content of 'plan.txt' comes from a check-in that did "
            "not finish. Check the file in again to complete it.");
  EXPECT_TRUE(testing::exists(ann.storage(), lock_key(kId)));
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "unfinished edit");
  EXPECT_TRUE(load_checksum_record(ann.folder(), kId).has_value());

  auto checkin = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_TRUE(checkin.ok()) << display(checkin.error());
  EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
  auto copy = download_copy_file(bo.view(), kId);
  ASSERT_TRUE(copy.ok()) << display(copy.error());
  EXPECT_EQ(testing::read_local(*copy), "unfinished edit");
}

TEST_F(InterruptedCheckin, ABackupSkipsTheFileWithItsLineAndSavesTheRest) {
  testing::add_file(bo.member(), kOtherId, "notes.txt", "other content");
  testing::TempDir dir("tavilund-backup");
  ::testing::internal::CaptureStderr();
  auto saved = backup_all(bo.member().view(), dir.path());
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  EXPECT_EQ(saved->saved, std::vector<std::string>{"notes.txt"});
  ASSERT_EQ(saved->skipped.size(), 1u);
  EXPECT_EQ(saved->skipped[0].name, "plan.txt");
  EXPECT_EQ(saved->skipped[0].reason,
            "stored content does not match its checksum (a check-in of it may have been "
            "interrupted)");
  EXPECT_FALSE(testing::local_exists(dir.path() / "plan.txt"));
  EXPECT_NE(lines.find("Skipping backup of plan.txt \u2014 stored content does not match its "
                       "checksum (a check-in of it may have been interrupted)"),
            std::string::npos)
      << lines;
}

// A check-in that commits between a reader's index read and its blob read is
// no mismatch: the fresh index describes the content.
TEST(StoredContent, ACommitBetweenTheIndexReadAndTheBlobReadIsServed) {
  using When = testing::InterleavingProxy::When;
  testing::MotoWorkspace ws;
  testing::InterleavingProxy proxy;
  Desk ann{ws.member("Ann")};
  Desk bo{std::make_unique<testing::Member>(proxy.storage(ws.bucket()), ws.key(), "Bo")};
  testing::add_file(ann.member(), kId, "plan.txt", "version one");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "version two");
  // Bo reads the index (version one); Ann commits before his blob read.
  bool checked_in = false;
  proxy.on("GET", testing::blob_key_of(kId), When::Before,
           [&] { checked_in = checkin_file(ann.view(), kId, std::nullopt).ok(); });

  auto copy = download_copy_file(bo.view(), kId);
  ASSERT_TRUE(proxy.fired());
  ASSERT_TRUE(checked_in);
  ASSERT_TRUE(copy.ok()) << display(copy.error());
  EXPECT_EQ(testing::read_local(*copy), "version two");
}

}  // namespace
}  // namespace tavilund
