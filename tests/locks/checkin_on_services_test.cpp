// A check-in's late requests and a release's late last request on the real
// services, moto and the Ceph gateway (whose server-side copy keeps no
// condition, and whose DELETE ignores If-Match), each held at a proxy while
// other members act.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/late_request_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/store_clock_proxy.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "manifest/stored_content.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::Upstream;

// Three members of one fresh workspace on the service: Ann talks through a
// proxy that holds or cuts off her requests; Bo through one whose answers
// are dated an hour and 31 seconds on (a manifest lock Ann left behind is
// stale to him by the store's dates); Cy directly.
class OnServices : public ::testing::TestWithParam<testing::RealService> {
 protected:
  void SetUp() override {
    std::string unavailable;
    auto on = testing::fresh_bucket_on(GetParam(), unavailable);
    if (!on) GTEST_SKIP() << unavailable;
    service_ = on->service;
    bucket_ = on->bucket;
    ann_proxy_.emplace(service_);
    bo_proxy_.emplace(service_);
    bo_proxy_->set_dates([](const testing::RecordedRequest&, const std::optional<UtcTime>& sent) {
      return sent ? std::optional<UtcTime>(
                        UtcTime{sent->seconds + testing::kManifestLockLeftBehind.seconds, 0})
                  : std::nullopt;
    });
    // Ann's held request ends by her client's own limit; every answered one
    // meets it on a loaded machine.
    ann_.emplace(std::make_unique<testing::Member>(ann_proxy_->storage(bucket_), key_, "Ann"));
    bo_.emplace(std::make_unique<testing::Member>(bo_proxy_->storage(bucket_), key_, "Bo"));
    cy_.emplace(std::make_unique<testing::Member>(
        testing::client_at(service_.endpoint, service_, bucket_), key_, "Cy"));
    testing::add_file(cy_->member(), kId, "plan.txt", "version one");
  }

  std::string committed(const testing::Member& m) const {
    const FileEntry entry = testing::stored_entry(m, kId);
    auto content = read_committed_content(m.view(), kId, entry, CompleteCopies::No);
    if (!content.ok() || !content->has_value()) return "";
    return to_string((*content)->plain);
  }

  Upstream service_;
  std::string bucket_;
  MasterKey key_ = MasterKey::generate();
  std::optional<testing::InterleavingProxy> ann_proxy_;
  std::optional<testing::StoreClockProxy> bo_proxy_;
  std::optional<Desk> ann_;
  std::optional<Desk> bo_;
  std::optional<Desk> cy_;
};

// Ann's process ends right after she sent her copy over the blob (her staged
// object stays), and that copy is held on its way. Bo takes the file over:
// he reads her committed version, checks his edit in, and only then does her
// copy reach the store. It must replace nothing.
TEST_P(OnServices, ACopyThatArrivesAfterTheNextCommitReplacesNothing) {
  Desk& ann = *ann_;
  Desk& bo = *bo_;
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's edit");
  ann_proxy_->hold_prefix("PUT", bucket_, ".tavilund/files/" + kId);
  ann_proxy_->cut_off_after("PUT", bucket_, ".tavilund/files/" + kId);
  ::testing::internal::CaptureStderr();
  (void)checkin_file(ann.view(), kId, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ann_proxy_->wait_until_held(std::chrono::seconds(0)));

  // Her version is the committed one: readers get it.
  EXPECT_EQ(committed(bo.member()), "Ann's edit");
  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "Ann is away").ok());
  auto taken = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_TRUE(taken.ok()) << display(taken.error());
  EXPECT_EQ(testing::read_local(bo / "plan.txt"), "Ann's edit");
  testing::write_local(bo / "plan.txt", "Bo's edit");
  auto bos = checkin_file(bo.view(), kId, std::nullopt);
  ASSERT_TRUE(bos.ok()) << display(bos.error());

  ann_proxy_->release_held();
  ASSERT_TRUE(ann_proxy_->wait_until_delivered());
  EXPECT_EQ(testing::stored_entry(cy_->member(), kId).uploaded_by, "Bo");
  EXPECT_EQ(testing::blob_content(cy_->member(), kId), "Bo's edit");
  EXPECT_EQ(committed(cy_->member()), "Bo's edit");
}

// A check-in releases its lock beside the copy over the blob, not after it.
// Ann's copy is held on its way, every try of it; right after her release
// reaches the store, Cy checks the file out. He gets her version, read from
// its staged object since the blob still holds the one before, and once her
// copy lands his own check-in is the next version: nothing of either is lost.
TEST_P(OnServices, ACheckoutBetweenTheReleaseAndTheCopyGetsTheVersionJustSaved) {
  Desk& ann = *ann_;
  Desk& cy = *cy_;
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's edit");
  const bool deletes = ann.member().s3().quirks().has(ServiceQuirks::Quirk::KeepsDeleteConditions);
  std::optional<AppResult<std::filesystem::path>> cys_checkout;
  std::string blob_meanwhile;
  std::promise<void> stepped;
  ann_proxy_->on(deletes ? "DELETE" : "PUT", lock_key(kId), testing::InterleavingProxy::When::After,
                 [&] {
                   blob_meanwhile = testing::blob_content(cy.member(), kId);
                   cys_checkout.emplace(perform_checkout(cy.view(), kId, LockType::Timed));
                   stepped.set_value();
                 });
  ann_proxy_->hold_prefix("PUT", bucket_, ".tavilund/files/" + kId,
                          testing::InterleavingProxy::Holding::All);
  std::optional<Status<AppError>> anns;
  std::thread checkin([&] { anns.emplace(checkin_file(ann.view(), kId, std::nullopt)); });
  const bool held = ann_proxy_->wait_until_held();
  const bool cy_acted =
      held && stepped.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ann_proxy_->release_held();
  checkin.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(cy_acted) << "Ann's release waited for her copy";
  ASSERT_TRUE(ann_proxy_->wait_until_delivered());

  ASSERT_TRUE(anns.has_value());
  ASSERT_TRUE(anns->ok()) << display(anns->error());
  EXPECT_EQ(blob_meanwhile, "version one");
  ASSERT_TRUE(cys_checkout.has_value());
  ASSERT_TRUE(cys_checkout->ok()) << display(cys_checkout->error());
  EXPECT_EQ(testing::read_local(cy / "plan.txt"), "Ann's edit");
  EXPECT_EQ(testing::blob_content(cy.member(), kId), "Ann's edit");

  testing::write_local(cy / "plan.txt", "Cy's edit");
  auto cys = checkin_file(cy.view(), kId, std::nullopt);
  ASSERT_TRUE(cys.ok()) << display(cys.error());
  const FileEntry e = testing::stored_entry(cy.member(), kId);
  EXPECT_EQ(e.version, 3u);
  EXPECT_EQ(e.uploaded_by, "Cy");
  EXPECT_EQ(testing::unreadable_entries(cy.member()), std::vector<std::string>{});
  EXPECT_EQ(testing::blob_content(cy.member(), kId), "Cy's edit");
  const auto actions = testing::actions_of(testing::history_of(cy.member(), kId));
  EXPECT_EQ(std::count(actions.begin(), actions.end(), HistoryAction::Unlocked), 2)
      << "each release has its line";
}

// Ann discards her checkout, and the last request of her release is held on
// its way, every try of it, while Bo breaks the lock and checks the file out,
// and Cy tries too: its DELETE, where her service is sent one, or its write
// of the release marker, where it is sent that. Bo's answers are dated ahead:
// past the age after which a release's marker used to be taken for one left
// behind, or by a store clock 400 s ahead. Whatever the service does with the
// condition of a delete, once her release has landed exactly one member holds
// the file: Bo, whose check-in then saves.
TEST_P(OnServices, AReleaseThatArrivesLateLeavesOneHolder) {
  struct Case {
    const char* what;
    const char* held_method;
    std::int64_t bos_dates_ahead;
  };
  const Case cases[] = {
      {"its delete held past the age of a release's marker", "DELETE", 121},
      {"its delete held, Bo's store clock 400 s ahead", "DELETE", 400},
      {"its marker's write held, Bo's store clock 400 s ahead", "PUT", 400},
  };
  Desk& ann = *ann_;
  Desk& bo = *bo_;
  Desk& cy = *cy_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bo_proxy_->set_dates(testing::shifted_dates(
        [](const testing::RecordedRequest&) { return true; }, c.bos_dates_ahead));
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    ann_proxy_->hold_prefix(c.held_method, bucket_, lock_key(kId),
                            testing::InterleavingProxy::Holding::All);
    std::optional<Status<AppError>> anns;
    std::atomic<bool> ann_done{false};
    std::thread discard([&] {
      anns.emplace(cancel_checkout_file(ann.view(), kId));
      ann_done = true;
      ann_proxy_->wake();
    });
    const bool held = ann_proxy_->wait_until_held_or([&] { return ann_done.load(); });
    ASSERT_TRUE(held || ann_done.load());

    (void)force_unlock_with_history(bo.member().view(), kId, "needed it");
    auto bos = perform_checkout(bo.view(), kId, LockType::Timed);
    ann_proxy_->release_held();
    discard.join();
    ASSERT_TRUE(ann_proxy_->wait_until_delivered());

    ASSERT_TRUE(bos.ok()) << display(bos.error());
    ASSERT_TRUE(anns.has_value());
    if (held) {
      EXPECT_FALSE(anns->ok()) << "Ann's late release says her lock changed";
    }
    auto third = perform_checkout(cy.view(), kId, LockType::Timed);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(display(third.error()), "File is already locked");
    testing::write_local(bo / "plan.txt", std::string("Bo's edit: ") + c.what);
    auto saved = checkin_file(bo.view(), kId, std::nullopt);
    ASSERT_TRUE(saved.ok()) << display(saved.error());
    EXPECT_FALSE(testing::has_lock(cy.member(), kId));
    // Ann's copy went with her discard, or stays beside her lock's end.
    std::filesystem::remove(ann / "plan.txt");
  }
}

// Ann's first staging write and her first copy over the blob both get no
// answer (her client tries again, and her check-in commits version 2); Cy
// checks her version out and checks in version 3. Only then do those first
// tries reach the store: the staging write lands on a key of its own, which
// no commit names, and the copy finds its source gone. Version 3 stays
// readable, and nothing of Ann's lies over it.
TEST_P(OnServices, ALateStagingWriteAndALateCopyReplaceNothingOfTheNextVersion) {
  testing::LateRequestProxy late(service_);
  Desk ann{std::make_unique<testing::Member>(late.storage(bucket_), key_, "Ann")};
  Desk& cy = *cy_;
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's edit");
  using Kind = testing::LateRequestProxy::Kind;
  late.delay_first("PUT", bucket_, ".tavilund/staging/" + kId, Kind::Plain);
  late.delay_first("PUT", bucket_, ".tavilund/files/" + kId, Kind::Copy);
  ::testing::internal::CaptureStderr();
  auto anns = checkin_file(ann.view(), kId, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(anns.ok()) << display(anns.error());
  ASSERT_EQ(late.kept(), 2u);
  EXPECT_EQ(testing::stored_entry(cy.member(), kId).version, 2u);

  ASSERT_TRUE(perform_checkout(cy.view(), kId, LockType::Timed).ok());
  EXPECT_EQ(testing::read_local(cy / "plan.txt"), "Ann's edit");
  testing::write_local(cy / "plan.txt", "Cy's edit");
  auto cys = checkin_file(cy.view(), kId, std::nullopt);
  ASSERT_TRUE(cys.ok()) << display(cys.error());

  (void)late.deliver();
  const FileEntry e = testing::stored_entry(cy.member(), kId);
  EXPECT_EQ(e.version, 3u);
  EXPECT_EQ(e.uploaded_by, "Cy");
  EXPECT_EQ(testing::unreadable_entries(cy.member()), std::vector<std::string>{});
  EXPECT_EQ(testing::blob_content(cy.member(), kId), "Cy's edit");
  EXPECT_EQ(committed(cy.member()), "Cy's edit");
}

// Ann's index write never reaches the store and she is told her check-in
// could not be confirmed. Bo takes the file over and checks in version 2;
// Ann's repeat is refused. She checks version 2 out (her edit kept beside),
// and Cy takes the file over and checks in, as version 3, the very text of
// her unconfirmed check-in. Ann's edit of version 2 is refused over Cy's
// version: no check-in of hers vouches for it.
TEST_P(OnServices, AnUnconfirmedCheckinVouchesForNoLaterVersionOfTheSameText) {
  testing::LateRequestProxy link(service_);
  Desk ann{std::make_unique<testing::Member>(link.storage(bucket_), key_, "Ann")};
  Desk& bo = *bo_;
  Desk& cy = *cy_;
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "Ann's edit");
  link.drop("PUT", bucket_, std::string(kManifestKey));
  ::testing::internal::CaptureStderr();
  auto first = checkin_file(ann.view(), kId, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  link.stop_dropping();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(display(first.error()).rfind("The check-in of 'plan.txt' could not be confirmed", 0),
            0u)
      << display(first.error());
  EXPECT_EQ(testing::stored_entry(cy.member(), kId).version, 1u);

  ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "Ann is away").ok());
  ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
  testing::write_local(bo / "plan.txt", "Bo's edit");
  auto bos = checkin_file(bo.view(), kId, std::nullopt);
  ASSERT_TRUE(bos.ok()) << display(bos.error());
  auto repeat = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(repeat.ok());
  EXPECT_EQ(display(repeat.error()).rfind("Bo checked in a newer version of 'plan.txt'", 0), 0u)
      << display(repeat.error());

  auto again = check_out_file(ann.view(), kId, LockType::Timed, LocalEdits::KeepBeside);
  ASSERT_TRUE(again.ok()) << display(again.error());
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Bo's edit");
  ASSERT_TRUE(force_unlock_with_history(cy.member().view(), kId, "taking it over").ok());
  ASSERT_TRUE(perform_checkout(cy.view(), kId, LockType::Timed).ok());
  testing::write_local(cy / "plan.txt", "Ann's edit");
  auto cys = checkin_file(cy.view(), kId, std::nullopt);
  ASSERT_TRUE(cys.ok()) << display(cys.error());

  testing::write_local(ann / "plan.txt", "Ann's edit of Bo's version");
  auto last = checkin_file(ann.view(), kId, std::nullopt);
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(display(last.error()).rfind("Cy checked in a newer version of 'plan.txt'", 0), 0u)
      << display(last.error());
  const FileEntry e = testing::stored_entry(cy.member(), kId);
  EXPECT_EQ(e.version, 3u);
  EXPECT_EQ(e.uploaded_by, "Cy");
  EXPECT_EQ(committed(cy.member()), "Ann's edit");
  EXPECT_EQ(testing::read_local(ann / "plan.txt"), "Ann's edit of Bo's version");
}

INSTANTIATE_TEST_SUITE_P(Each, OnServices,
                         ::testing::Values(testing::RealService::Moto,
                                           testing::RealService::Gateway),
                         testing::real_service_name);

}  // namespace
}  // namespace tavilund
