#include "uploads/commit_looks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/session_test_util.hpp"

namespace tavilund {
namespace {

// `n` identifiers spread evenly over the first three digits.
std::vector<std::string> spread_ids(std::size_t n) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) {
    ids.push_back(fmt::format("{:x}{:x}{:x}{:09x}", i % 16, i / 16 % 16, i / 256 % 16, i));
  }
  return ids;
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// A HEAD per blob, 32 at once.
LookCost heads(std::size_t n) { return LookCost{n, ceil_div(n, 32)}; }

TEST(PlanLook, TakesTheWayWithTheFewestRoundTripsForTheBatchAndTheIndex) {
  using Kind = LookPlan::Kind;
  struct Case {
    const char* name;
    std::size_t ids;
    std::size_t index;
    LookCost each_key;
    LookPlan expected;
  };
  const Case cases[] = {
      // A small batch: one round of HEADs, whatever the index (listings of
      // its parts would take one round too, with far larger answers).
      {"20 into 10,000", 20, 10'000, heads(20), {Kind::EachKey, 0, {20, 1}}},
      {"20 into 50,000", 20, 50'000, heads(20), {Kind::EachKey, 0, {20, 1}}},
      // A small index: one page holds every blob, one request.
      {"13 into 0", 13, 0, heads(13), {Kind::Listing, 0, {1, 1}}},
      {"13 into 900", 13, 900, heads(13), {Kind::Listing, 0, {1, 1}}},
      // One identifier: the HEAD, never a listing of the same cost.
      {"1 into 0", 1, 0, heads(1), {Kind::EachKey, 0, {1, 1}}},
      // Larger batches: the parts of the prefix side by side, each one page.
      {"100 into 10,000", 100, 10'000, heads(100), {Kind::Listing, 1, {16, 1}}},
      {"1,000 into 10,000", 1000, 10'000, heads(1000), {Kind::Listing, 1, {16, 1}}},
      // 3,125 blobs a part: four pages one after the other beat 256 parts in
      // eight rounds of 32, and 32 rounds of HEADs.
      {"1,000 into 50,000", 1000, 50'000, heads(1000), {Kind::Listing, 1, {64, 4}}},
      // Four rounds every way: the HEADs carry the least.
      {"100 into 50,000", 100, 50'000, heads(100), {Kind::EachKey, 0, {100, 4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_look(spread_ids(c.ids), c.index, c.each_key), c.expected) << c.name;
  }
  EXPECT_EQ(plan_look({}, 50'000, {}), (LookPlan{Kind::EachKey, 0, {}}));
}

// No batch costs more round trips because its index is smaller: the commit
// grows with the index, never the other way round.
TEST(PlanLook, ASmallerIndexNeverCostsMoreRoundTrips) {
  for (const std::size_t n : {1u, 20u, 33u, 100u, 500u, 2000u}) {
    const auto ids = spread_ids(n);
    std::size_t before = 0;
    for (std::size_t index = 0; index <= 200'000; index += 5'000) {
      const LookPlan plan = plan_look(ids, index, heads(n));
      EXPECT_GE(plan.cost.round_trips, before) << n << " into " << index;
      EXPECT_LE(plan.cost.round_trips, heads(n).round_trips) << n << " into " << index;
      before = plan.cost.round_trips;
    }
  }
}

TEST(ListParts, ListsOnlyThePartsThatHoldTheIdentifiers) {
  testing::MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  for (const std::string id : {"0a0000000001", "0b0000000002", "1a0000000003", "ff0000000004"}) {
    testing::put_text(ann->storage(), ".tavilund/files/" + id, "x");
  }
  const std::vector<std::string> ids{"0a0000000001", "0a0000000009", "ff0000000004"};

  const std::size_t before = ws.store().operations().size();
  auto listed = list_parts(ws.store(), ".tavilund/files/", ids, 1);
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  std::vector<std::string> prefixes;
  const auto ops = ws.store().operations();
  for (std::size_t i = before; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].op, StoreOp::List);
    prefixes.push_back(ops[i].key);
  }
  std::sort(prefixes.begin(), prefixes.end());
  EXPECT_EQ(prefixes, (std::vector<std::string>{".tavilund/files/0", ".tavilund/files/f"}));
  // Every key of a listed part, with its tag; none of another part.
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_TRUE(listed->contains(".tavilund/files/0b0000000002"));
  EXPECT_FALSE(listed->contains(".tavilund/files/1a0000000003"));
  EXPECT_FALSE(listed->at(".tavilund/files/ff0000000004").etag.empty());

  ws.store().fail_next(OpMatch{StoreOp::List, ".tavilund/files/ff", false},
                       S3Error::operation_failed("listing refused"));
  auto failed = list_parts(ws.store(), ".tavilund/files/", ids, 2);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), "S3 operation failed: listing refused");
}

}  // namespace
}  // namespace tavilund
