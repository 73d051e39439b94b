// A removal of a file's object that reaches the store late, on the real
// services: moto (whose DELETE keeps If-Match) and the Ceph gateway (whose
// DELETE ignores it). A file's identifier comes from its content, so the same
// bytes uploaded again after a delete or a clean-up name the very same keys.
// Ann's removal is kept at a proxy and its connection closed (her client
// takes it for lost, tries again and goes on); Bo uploads the same bytes
// again and checks the file out; only then does the kept request reach the
// store. It must remove nothing the new entry or Bo's lock needs.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/late_request_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/store_clock_proxy.hpp"
#include "fixtures/upload_test_util.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "locks/delete_file.hpp"
#include "maintenance/garbage_collect.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "support/temp_dir.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::Upstream;

// Three members of one fresh workspace on the service, where Cy uploaded
// "plan.txt": Ann talks through the proxy that keeps her removals, Bo through
// one that can date the store's answers on, Cy directly.
class LateRemoval : public ::testing::TestWithParam<testing::RealService> {
 protected:
  void SetUp() override {
    std::string unavailable;
    auto on = testing::fresh_bucket_on(GetParam(), unavailable);
    if (!on) GTEST_SKIP() << unavailable;
    service_ = on->service;
    bucket_ = on->bucket;
    late_.emplace(service_);
    bo_link_.emplace(service_);
    ann_.emplace(std::make_unique<testing::Member>(late_->storage(bucket_), key_, "Ann"));
    bo_.emplace(std::make_unique<testing::Member>(bo_link_->storage(bucket_), key_, "Bo"));
    cy_.emplace(std::make_unique<testing::Member>(
        testing::client_at(service_.endpoint, service_, bucket_), key_, "Cy"));
    auto first = upload_file(cy_->member().view(), source_, "");
    ASSERT_TRUE(first.ok()) << display(first.error());
    id_ = *first;
  }

  // The request that removes an object by its tag: a DELETE If-Match where
  // the store keeps a delete's condition, else the write If-Match that puts
  // a marker or an empty object in its place.
  std::string removal() const {
    return ann_->storage().keeps_delete_conditions() ? "DELETE" : "PUT";
  }
  void keep_first_removal(const std::string& key) {
    late_->delay_first(removal(), bucket_, key, testing::LateRequestProxy::Kind::Plain);
  }
  void keep_every_removal(const std::string& key) {
    late_->delay_every(removal(), bucket_, key, testing::LateRequestProxy::Kind::Plain);
  }

  // Ann deletes the file (what it logs left out).
  Status<AppError> delete_as_ann() {
    ::testing::internal::CaptureStderr();
    auto deleted = delete_file(ann_->member().view(), id_);
    (void)::testing::internal::GetCapturedStderr();
    return deleted;
  }
  // The file's entry goes without its objects (as a member whose upload or
  // checkout raced a delete leaves them): its blob and records belong to no
  // file from now on.
  void unlist() {
    auto changed = change_manifest(cy_->member().view(), [&](Manifest& m) -> Status<AppError> {
      m.files.erase(id_);
      return kOk;
    });
    ASSERT_TRUE(changed.ok()) << display(changed.error());
  }
  // Ann's clean-up sees the bucket once, and again when `age` and a second
  // have passed on her clock (what she saw unchanged that long is old).
  Result<std::uint32_t, AppError> clean_up_after(Duration age,
                                                 const std::function<void()>& before_second) {
    ::testing::internal::CaptureStderr();
    auto first = garbage_collect(ann_->member().view());
    ann_->clock().advance(Duration{age.seconds + 1, 0});
    before_second();
    auto second = garbage_collect(ann_->member().view());
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.ok()) << display(first.error());
    return second;
  }

  void upload_again_and_check_out() {
    auto again = upload_file(bo_->member().view(), source_, "");
    ASSERT_TRUE(again.ok()) << display(again.error());
    ASSERT_EQ(*again, id_);
    auto taken = perform_checkout(bo_->view(), id_, LockType::Timed);
    ASSERT_TRUE(taken.ok()) << display(taken.error());
    EXPECT_EQ(testing::read_local(*bo_ / "plan.txt"), "the shared plan");
  }

  // Delivers what the proxy kept: the store refuses each, since the object
  // no longer carries the tag it names.
  void deliver_late() {
    const std::vector<int> statuses = late_->deliver();
    ASSERT_FALSE(statuses.empty());
    for (const int status : statuses) EXPECT_EQ(status, 412);
  }

  // Every entry opens to its checksum; Bo alone holds the file (Cy's
  // checkout is refused), and his check-in saves its version with its lines.
  void expect_whole_with_one_holder() {
    EXPECT_EQ(testing::unreadable_entries(cy_->member()), std::vector<std::string>{});
    auto third = perform_checkout(cy_->view(), id_, LockType::Timed);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(display(third.error()), "File is already locked");
    testing::write_local(*bo_ / "plan.txt", "Bo's plan");
    auto saved = checkin_file(bo_->view(), id_, std::nullopt);
    ASSERT_TRUE(saved.ok()) << display(saved.error());
    EXPECT_EQ(testing::blob_content(cy_->member(), id_), "Bo's plan");
    EXPECT_EQ(testing::unreadable_entries(cy_->member()), std::vector<std::string>{});
    const auto lines = testing::history_of(cy_->member(), id_);
    EXPECT_EQ(testing::actions_of(lines),
              (std::vector<HistoryAction>{HistoryAction::Locked, HistoryAction::Unlocked}));
    for (const auto& line : lines) EXPECT_EQ(line.by, "Bo");
  }

  Upstream service_;
  std::string bucket_;
  MasterKey key_ = MasterKey::generate();
  testing::TempDir dir_{"late-removal"};
  std::filesystem::path source_ = testing::write_source(dir_ / "plan.txt", "the shared plan");
  std::optional<testing::LateRequestProxy> late_;
  std::optional<testing::StoreClockProxy> bo_link_;
  std::optional<Desk> ann_;
  std::optional<Desk> bo_;
  std::optional<Desk> cy_;
  std::string id_;
};

// Ann deletes the file she holds; the first try of her lock's removal comes
// late, after Bo's checkout of the same bytes uploaded again.
TEST_P(LateRemoval, ADeletesLateRemovalOfTheLockLeavesTheNextHolderAlone) {
  ASSERT_TRUE(perform_checkout(ann_->view(), id_, LockType::Timed).ok());
  keep_first_removal(lock_key(id_));
  auto deleted = delete_as_ann();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  ASSERT_EQ(late_->kept(), 1u);

  upload_again_and_check_out();
  deliver_late();
  expect_whole_with_one_holder();
}

// The first try of the delete's removal of the history, made once the entry
// is gone, comes late, after the same bytes were uploaded again and checked
// out.
TEST_P(LateRemoval, ADeletesLateRemovalOfTheHistoryLeavesTheNextFileItsOwn) {
  ASSERT_TRUE(perform_checkout(ann_->view(), id_, LockType::Timed).ok());
  keep_first_removal(history_key(id_));
  auto deleted = delete_as_ann();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  ASSERT_EQ(late_->kept(), 1u);
  EXPECT_EQ(testing::stored_entry(cy_->member(), id_).name, "");

  upload_again_and_check_out();
  deliver_late();
  expect_whole_with_one_holder();
}

// The delete sends nothing to the blob, however its removals would fare: the
// same bytes uploaded again reuse it as it is, and nothing can reach it late.
// The same holds where the history's removals all go unanswered: the delete
// is done once the entry is gone, and the history left behind never reaches
// the next file of the identifier.
TEST_P(LateRemoval, ADeleteLeavesTheBlobToTheCleanUpAndNothingOfItCanLandLate) {
  keep_every_removal(blob_key(id_));
  auto deleted = delete_as_ann();
  late_->stop_delaying();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_EQ(late_->kept(), 0u);
  EXPECT_EQ(testing::stored_entry(cy_->member(), id_).name, "");
  EXPECT_EQ(testing::blob_content(cy_->member(), id_), "the shared plan");
  upload_again_and_check_out();
  expect_whole_with_one_holder();

  SetUp();  // a fresh workspace
  ASSERT_TRUE(perform_checkout(ann_->view(), id_, LockType::Timed).ok());
  keep_every_removal(history_key(id_));
  deleted = delete_as_ann();
  late_->stop_delaying();
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  ASSERT_GE(late_->kept(), 1u);
  EXPECT_EQ(testing::stored_entry(cy_->member(), id_).name, "");
  upload_again_and_check_out();
  deliver_late();
  expect_whole_with_one_holder();
}

// The file left the index while Ann held its lock. Her clean-up takes the
// lock, now a record of no file, for one left behind; the first try of its
// removal comes late, after Bo's checkout of the same bytes uploaded again.
TEST_P(LateRemoval, ACleanUpsLateRemovalOfAnOrphanLockLeavesTheNextHolderAlone) {
  ASSERT_TRUE(perform_checkout(ann_->view(), id_, LockType::Timed).ok());
  unlist();
  auto cleaned = clean_up_after(Duration::from_seconds(kGcMinOrphanAgeSeconds),
                                [&] { keep_first_removal(lock_key(id_)); });
  ASSERT_TRUE(cleaned.ok()) << display(cleaned.error());
  ASSERT_EQ(late_->kept(), 1u);

  upload_again_and_check_out();
  deliver_late();
  expect_whole_with_one_holder();
}

// The blob of a file that left the index has been there unchanged for a day
// (by Ann's clock, and by the store's dates as Bo is answered). Ann's
// clean-up removes it as an orphan: its first try, or every try, comes late,
// after the same bytes were uploaded again and checked out.
TEST_P(LateRemoval, ACleanUpsLateRemovalOfAnOrphanBlobLeavesTheNextUploadWhole) {
  struct Case {
    const char* what;
    bool every_try;
    std::uint32_t cleaned;
  };
  const Case cases[] = {
      {"its first try late", false, 1},
      {"every try late", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) SetUp();  // a fresh workspace
    unlist();
    bo_link_->set_dates(testing::shifted_dates(
        [](const testing::RecordedRequest& r) {
          return r.path.find("/" + std::string(kBlobKeyPrefix)) != std::string::npos;
        },
        kOrphanBlobStaleAge.seconds + 1));
    auto cleaned = clean_up_after(kOrphanBlobStaleAge, [&] {
      if (c.every_try) {
        keep_every_removal(blob_key(id_));
      } else {
        keep_first_removal(blob_key(id_));
      }
    });
    late_->stop_delaying();
    ASSERT_TRUE(cleaned.ok()) << display(cleaned.error());
    EXPECT_EQ(*cleaned, c.cleaned);
    ASSERT_GE(late_->kept(), 1u);

    upload_again_and_check_out();
    deliver_late();
    expect_whole_with_one_holder();
  }
}

INSTANTIATE_TEST_SUITE_P(On, LateRemoval,
                         ::testing::Values(testing::RealService::Moto,
                                           testing::RealService::Gateway),
                         testing::real_service_name);

}  // namespace
}  // namespace tavilund
