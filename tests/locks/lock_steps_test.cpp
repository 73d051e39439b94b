// Every delete of a lock object is made only while the lock is still the one
// judged: the delete carries the tag of a read made just before it, or, where
// the service ignores that condition, the lock is first turned into a release
// marker by a write that carries it. Each case below has the lock change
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
// lock reaches the store late: its delete is held back while Bo breaks the
// lock and checks the file out, and Cy tries too. Nobody gets a lock that
// the late delete then removes: while the release marker stands, the file is
// "being released" to every checkout; once the delete lands, one member
// takes the lock, and only one holds it.
TEST(LockReleaseHeld, ALateDeleteNeverRemovesALockTakenSince) {
  struct Case {
    const char* release;
    std::function<Status<AppError>(const WorkspaceView&)> act;
  };
  const Case cases[] = {
      {"discarding", [](const WorkspaceView& v) { return cancel_checkout_file(v, kId); }},
      {"checking in", [](const WorkspaceView& v) { return checkin_file(v, kId, std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    testing::MemoryWorkspace ws{deletes(Condition::Ignored)};
    Desk ann{ws.member("Ann")};
    Desk bo{ws.member("Bo")};
    Desk cy{ws.member("Cy")};
    testing::add_file(ann.member(), kId, "plan.txt", "version one");
    ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());

    auto held = ws.store().hold(OpMatch{StoreOp::Delete, lock_key(kId)});
    std::optional<Status<AppError>> anns;
    std::thread release([&] { anns.emplace(c.act(ann.view())); });
    ASSERT_TRUE(held->wait_reached());

    // The lock is on its way out: no lock to break, none to take yet.
    EXPECT_FALSE(testing::has_lock(bo.member(), kId));
    ASSERT_TRUE(force_unlock_file(bo.member().view(), kId, "needed it").ok());
    for (Desk* who : {&bo, &cy}) {
      auto taken = perform_checkout(who->view(), kId, LockType::Timed);
      ASSERT_FALSE(taken.ok());
      EXPECT_EQ(display(taken.error()),
                "The lock on this file is being released. Please try again in a moment.");
    }

    held->release();
    release.join();
    ASSERT_TRUE(anns.has_value());
    EXPECT_TRUE(anns->ok()) << display(anns->error());
    EXPECT_FALSE(testing::exists(ws.store(), lock_key(kId)));
    ASSERT_TRUE(perform_checkout(bo.view(), kId, LockType::Timed).ok());
    auto second = perform_checkout(cy.view(), kId, LockType::Timed);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(display(second.error()), "File is already locked");
  }
}

// A release marker that a release left behind (its delete never came) is no
// lock to anyone, and is cleared by the first checkout that meets it once it
// is old by the store's clock.
TEST(LockReleaseHeld, AMarkerLeftBehindIsClearedOnceOld) {
  testing::MemoryWorkspace ws{deletes(Condition::Ignored)};
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  testing::add_file(ann.member(), kId, "plan.txt", "version one");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
  ws.store().fail_next(OpMatch{StoreOp::Delete, lock_key(kId)}, S3Error::final_failure("HTTP 503"));
  EXPECT_FALSE(cancel_checkout_file(ann.view(), kId).ok());
  EXPECT_FALSE(testing::has_lock(bo.member(), kId));
  EXPECT_TRUE(testing::exists(ws.store(), lock_key(kId)));

  ws.store_clock().advance(kReleaseMarkerStaleAge);
  auto early = perform_checkout(bo.view(), kId, LockType::Timed);
  ASSERT_FALSE(early.ok());
  ws.store_clock().advance(Duration::from_seconds(1));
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
