// Every release of a lock object is made only while the lock is still the one
// judged: the delete carries the tag of a read made just before it, or, where
// the service ignores that condition, the lock is turned into a release marker
// by a write that carries it. Each case below has the lock change
// hands in the one round trip left (Cy's checkout takes its place right
// before the step that decides); Cy's lock must stand, and the deleter says
// what happened.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "fixtures/lock_test_util.hpp"
#include "locks/break_locks.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "locks/file_listing.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;

ServiceBehaviour deletes(Condition c) {
  ServiceBehaviour b;
  b.delete_conditions = c;
  return b;
}

// On a store that keeps the condition of a delete, and on one that ignores
// it (as the Ceph gateway does), where a release marker is written first.
class LockDeleteRace : public ::testing::TestWithParam<Condition> {
 public:
  void SetUp() override { testing::add_file(ann.member(), kId, "plan.txt", "version one"); }

  // Cy's lock, put in place of whatever lock is there.
  void cy_takes_the_lock() {
    testing::put_lock(cy.storage(),
                      testing::timed_lock(kId, "Cy", testing::seconds_from_now(3600)));
  }
  void expect_cys_lock_stands() {
    auto body = testing::get_text(cy.storage(), lock_key(kId));
    ASSERT_TRUE(body.has_value()) << "Cy's lock was deleted";
    auto lock = parse_lock_file(*body);
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock->locked_by, "Cy");
    // And it still keeps everyone else out.
    auto other = perform_checkout(bo.view(), kId, LockType::Timed);
    EXPECT_FALSE(other.ok());
  }

  testing::MemoryWorkspace ws{deletes(GetParam())};
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  Desk cy{ws.member("Cy")};
};

TEST_P(LockDeleteRace, ALockTakenAnewRightBeforeTheDeleteStands) {
  struct Case {
    const char* deleter;
    std::function<void(LockDeleteRace&)> before;  // sets the scene
    std::function<Status<AppError>(LockDeleteRace&)> act;
    std::string_view refusal;  // "" when the deleter answers ok
  };
  auto ann_checks_out = [](LockDeleteRace& t) {
    ASSERT_TRUE(perform_checkout(t.ann.view(), kId, LockType::Timed).ok());
  };
  auto ann_held_it_long_ago = [](LockDeleteRace& t) {
    // Expired a day ago by Bo's clock: stale for the clean-up, long expired
    // for the listing.
    testing::put_lock_written(
        t.ws, testing::timed_lock(kId, "Ann", testing::seconds_from_now(-2 * 86'400)));
  };
  const Case cases[] = {
      {"discarding", ann_checks_out,
       [](LockDeleteRace& t) { return cancel_checkout_file(t.ann.view(), kId); },
       testing::kLockChangedText},
      {"checking in an unchanged copy", ann_checks_out,
       [](LockDeleteRace& t) { return checkin_file(t.ann.view(), kId, std::nullopt); },
       testing::kBrokenWhileCheckingInText},
      {"checking in an edit (the release after the commit)",
       [&](LockDeleteRace& t) {
         ann_checks_out(t);
         testing::write_local(t.ann / "plan.txt", "Ann's edit");
       },
       [](LockDeleteRace& t) { return checkin_file(t.ann.view(), kId, std::nullopt); },
       testing::kBrokenAfterCommitText},
      {"breaking the lock Bo saw", ann_checks_out,
       [](LockDeleteRace& t) {
         auto seen = testing::get_text(t.bo.storage(), lock_key(kId));
         const auto lock = parse_lock_file(seen.value_or(""));
         const std::string at = lock.ok() ? format_rfc3339_z(lock->locked_at) : "";
         return force_unlock_file(t.bo.member().view(), kId, "needed", at);
       },
       testing::kLockChangedText},
      {"the stale-lock clean-up", ann_held_it_long_ago,
       [](LockDeleteRace& t) -> Status<AppError> {
         auto n = cleanup_stale_locks(t.bo.member().view(), 30, 24);
         if (!n.ok()) return err(std::move(n).error());
         EXPECT_EQ(*n, 0u);
         return kOk;
       },
       ""},
      {"the listing's removal of a long-expired lock", ann_held_it_long_ago,
       [](LockDeleteRace& t) -> Status<AppError> {
         auto rows = list_files(t.bo.member().view());
         if (!rows.ok()) return err(std::move(rows).error());
         return kOk;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleter);
    ASSERT_TRUE(delete_object(cy.storage(), lock_key(kId)).ok());
    c.before(*this);
    if (HasFatalFailure()) return;
    // Right before the step that decides: the delete itself where the
    // store keeps its condition, else the release marker's write.
    bool fired = false;
    const StoreOp deciding = GetParam() == Condition::Kept ? StoreOp::Delete : StoreOp::Put;
    ws.store().at(OpMatch{deciding, lock_key(kId)}, OpWhen::Before, [&] {
      fired = true;
      cy_takes_the_lock();
    });
    auto result = c.act(*this);
    ASSERT_TRUE(fired);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.ok()) << display(result.error());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(display(result.error()), c.refusal);
    }
    expect_cys_lock_stands();
    EXPECT_EQ(testing::unreadable_entries(cy.member()), std::vector<std::string>{});
  }
}

// On a service that ignores the condition of a delete, Ann's release of her
// lock reaches the store late: its write is held back while Bo breaks the
// lock and checks the file out, and Cy tries too. Nobody is told to wait,
// and the late release lands on nothing: Bo holds the file, and only he.
TEST(LockReleaseHeld, ALateReleaseNeverLandsOnALockTakenSince) {
  struct Case {
    const char* release;
    std::function<Status<AppError>(const WorkspaceView&)> act;
    std::string_view told;
  };
  const Case cases[] = {
      {"discarding", [](const WorkspaceView& v) { return cancel_checkout_file(v, kId); },
       testing::kLockChangedText},
      {"checking in", [](const WorkspaceView& v) { return checkin_file(v, kId, std::nullopt); },
       testing::kBrokenWhileCheckingInText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    testing::MemoryWorkspace ws{deletes(Condition::Ignored)};
    Desk ann{ws.member("Ann")};
    Desk bo{ws.member("Bo")};
    Desk cy{ws.member("Cy")};
    testing::add_file(ann.member(), kId, "plan.txt", "version one");
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());

    auto held = ws.store().hold(OpMatch{StoreOp::Put, lock_key(kId)});
    std::optional<Status<AppError>> anns;
    std::thread release([&] { anns.emplace(c.act(ann.view())); });
    ASSERT_TRUE(held->wait_reached());

    // Ann's lock still stands: Bo breaks it and takes the file, Cy cannot.
    ASSERT_TRUE(testing::has_lock(bo.member(), kId));
    ASSERT_TRUE(force_unlock_file(bo.member().view(), kId, "needed it").ok());
    auto bos = perform_checkout(bo.view(), kId, LockType::Timed);
    ASSERT_TRUE(bos.ok()) << display(bos.error());
    auto early = perform_checkout(cy.view(), kId, LockType::Timed);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(display(early.error()), "File is already locked");

    held->release();
    release.join();
    ASSERT_TRUE(anns.has_value());
    ASSERT_FALSE(anns->ok());
    EXPECT_EQ(display(anns->error()), c.told);
    auto lock = parse_lock_file(testing::get_text(ws.store(), lock_key(kId)).value_or(""));
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(lock->locked_by, "Bo");
    auto late = perform_checkout(cy.view(), kId, LockType::Timed);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(display(late.error()), "File is already locked");
  }
}

// Where deletes keep no condition, a release leaves the file's release
// marker for good (no lock object is deleted while its file is listed), the
// same bytes whoever releases; the next checkout takes it over at once, and
// the listing shows the file free without reading the marker. Where deletes
// keep their condition, the lock object goes.
TEST(ReleaseMarkers, AReleaseLeavesTheFilesMarkerWhichTheNextCheckoutTakesOver) {
  for (const Condition c : {Condition::Ignored, Condition::Kept}) {
    SCOPED_TRACE(c == Condition::Kept ? "deletes keep their condition" : "deletes ignore it");
    testing::MemoryWorkspace ws{deletes(c)};
    Desk ann{ws.member("Ann")};
    Desk bo{ws.member("Bo")};
    Desk cy{ws.member("Cy")};
    testing::add_file(ann.member(), kId, "plan.txt", "version one");

    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    ASSERT_TRUE(cancel_checkout_file(ann.view(), kId).ok());
    if (c == Condition::Kept) {
      EXPECT_FALSE(testing::exists(ws.store(), lock_key(kId)));
    } else {
      EXPECT_EQ(testing::get_text(ws.store(), lock_key(kId)), release_marker_text(kId));
      EXPECT_EQ(ws.store().count(StoreOp::Delete, lock_key(kId)), 0u);
    }
    const std::size_t reads = ws.store().count(StoreOp::Get, lock_key(kId));
    auto rows = list_files(cy.member().view());
    ASSERT_TRUE(rows.ok()) << display(rows.error());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().status, FileStatus{FileStatus::Available{}});
    EXPECT_EQ(ws.store().count(StoreOp::Get, lock_key(kId)), reads) << "the marker was read";

    auto bos = perform_checkout(bo.view(), kId, LockType::Timed);
    ASSERT_TRUE(bos.ok()) << display(bos.error());
    auto cys = perform_checkout(cy.view(), kId, LockType::Timed);
    ASSERT_FALSE(cys.ok());
    EXPECT_EQ(display(cys.error()), "File is already locked");
    // Bo's check-in leaves the same marker Ann's discard did.
    ASSERT_TRUE(checkin_file(bo.view(), kId, std::nullopt).ok());
    if (c == Condition::Ignored) {
      EXPECT_EQ(testing::get_text(ws.store(), lock_key(kId)), release_marker_text(kId));
      EXPECT_EQ(ws.store().count(StoreOp::Delete, lock_key(kId)), 0u);
    }
    EXPECT_TRUE(perform_checkout(cy.view(), kId, LockType::Timed).ok());
  }
}

// Two members take the same marker at once: right after Bo read the marker,
// Cy checks the file out, before Bo's write over it arrives. Cy holds the
// file; Bo's write, conditional on the marker's tag, lands on nothing, and he
// is told the file is locked.
TEST(ReleaseMarkers, OfTwoTakingOneMarkerOneHoldsTheFile) {
  testing::MemoryWorkspace ws{deletes(Condition::Ignored)};
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  Desk cy{ws.member("Cy")};
  testing::add_file(ann.member(), kId, "plan.txt", "version one");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  ASSERT_TRUE(cancel_checkout_file(ann.view(), kId).ok());

  bool cy_took_it = false;
  ws.store().at(OpMatch{StoreOp::Get, lock_key(kId)}, OpWhen::After,
                [&] { cy_took_it = perform_checkout(cy.view(), kId, LockType::Timed).ok(); });
  auto bos = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_TRUE(cy_took_it);
  ASSERT_FALSE(bos.ok());
  EXPECT_EQ(display(bos.error()), "File is already locked");
  auto lock = parse_lock_file(testing::get_text(ws.store(), lock_key(kId)).value_or(""));
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock->locked_by, "Cy");
  EXPECT_FALSE(testing::local_exists(bo / "plan.txt"));
}

// A release marker an earlier build wrote (in its holder's name, at its
// time) is no lock to anyone either: the next checkout takes it over.
TEST(ReleaseMarkers, AMarkerOfAnEarlierFormIsAFreeFile) {
  testing::MemoryWorkspace ws{deletes(Condition::Ignored)};
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  testing::add_file(ann.member(), kId, "plan.txt", "version one");
  LockFile earlier = testing::timed_lock(kId, "Ann", UtcTime{0, 0});
  earlier.locked_at = testing::kTestNow;
  testing::put_lock(ws.store(), earlier);
  EXPECT_FALSE(testing::has_lock(bo.member(), kId));
  auto rows = list_files(bo.member().view());
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->front().status, FileStatus{FileStatus::Available{}});
  auto taken = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_TRUE(taken.ok()) << display(taken.error());
  EXPECT_TRUE(testing::has_lock(ann.member(), kId));
}

INSTANTIATE_TEST_SUITE_P(Deletes, LockDeleteRace,
                         ::testing::Values(Condition::Kept, Condition::Ignored),
                         [](const ::testing::TestParamInfo<Condition>& param) {
                           return param.param == Condition::Kept ? "Kept" : "Ignored";
                         });

}  // namespace
}  // namespace tavilund
