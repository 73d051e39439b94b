// Every delete of a lock object is made only while the lock is still the one
// judged: the delete carries the tag of a read made just before it. Each case
// below has the lock change hands in the one round trip left (Cy's checkout
// takes its place right before the deleter's DELETE reaches the service);
// Cy's lock must stand, and the deleter says what happened.

#include <gtest/gtest.h>

#include <functional>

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

class LockDeleteRace : public ::testing::Test {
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

  testing::MemoryWorkspace ws;
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};
  Desk cy{ws.member("Cy")};
};

TEST_F(LockDeleteRace, ALockTakenAnewRightBeforeTheDeleteStands) {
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
    testing::put_lock(t.ann.storage(),
                      testing::timed_lock(kId, "Ann", testing::seconds_from_now(-2 * 86'400)));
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
    bool fired = false;
    ws.store().at(OpMatch{StoreOp::Delete, lock_key(kId)}, OpWhen::Before, [&] {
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

}  // namespace
}  // namespace tavilund
