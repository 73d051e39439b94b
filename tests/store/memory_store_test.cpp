// What the memory store gives a test beyond the interface (holds, steps,
// failures, its clock, the services it can stand for); what it shares with
// the real services is in conformance_test.cpp.
#include "s3/memory_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypto/md5.hpp"
#include "lib/clock.hpp"
#include "support/read_limit.hpp"

namespace tavilund {
namespace {

std::string text_of(const ObjectStore& store, std::string_view key) {
  auto read = get_object(store, key, kTestReadLimit);
  return read.ok() ? to_string(*read) : "(" + display(read.error()) + ")";
}

TEST(MemoryStore, AHeldWriteLandsOnlyAfterWhatTheTestDidMeanwhile) {
  MemoryStore store;
  ASSERT_TRUE(put_object(store, "k", to_bytes("v1"), false).ok());
  const std::string v1 = head_object(store, "k")->etag;
  auto held = store.hold(OpMatch{StoreOp::Put, "k"});
  auto late = std::async(std::launch::async,
                         [&] { return put_object_if_match(store, "k", to_bytes("late"), v1); });
  ASSERT_TRUE(held->wait_reached());
  // While it is held other operations go on, on that key too.
  EXPECT_EQ(text_of(store, "k"), "v1");
  ASSERT_TRUE(put_object(store, "other", to_bytes("x"), false).ok());
  EXPECT_EQ(text_of(store, "other"), "x");
  held->release();
  auto r = late.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, ConditionalWrite::Written);
  EXPECT_TRUE(held->wait_done());
  EXPECT_EQ(text_of(store, "k"), "late");
}

TEST(MemoryStore, AWriteHeldAfterItActedIsSeenBeforeItAnswers) {
  MemoryStore store;
  auto held = store.hold(OpMatch{StoreOp::Put, ".tavilund/", true}, OpWhen::After);
  auto write = std::async(std::launch::async,
                          [&] { return put_object(store, ".tavilund/a", to_bytes("a"), false); });
  ASSERT_TRUE(held->wait_reached());
  EXPECT_EQ(text_of(store, ".tavilund/a"), "a");
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held->release();
  EXPECT_TRUE(write.get().ok());
}

TEST(MemoryStore, AStepRunsOnceAtTheOperationItNames) {
  MemoryStore store;
  ASSERT_TRUE(put_object(store, "lock", to_bytes("mine"), false).ok());
  const std::string mine = head_object(store, "lock")->etag;
  int runs = 0;
  // Another member replaces the lock right before this delete reaches the store.
  store.at(OpMatch{StoreOp::Delete, "lock"}, OpWhen::Before, [&] {
    ++runs;
    ASSERT_TRUE(put_object(store, "lock", to_bytes("theirs"), false).ok());
  });
  auto r = delete_object_if_match(store, "lock", mine);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, ConditionalDelete::Changed);
  EXPECT_EQ(text_of(store, "lock"), "theirs");
  ASSERT_TRUE(delete_object(store, "lock").ok());
  EXPECT_EQ(runs, 1);
}

TEST(MemoryStore, AFailureIsAnsweredOnceWithoutActing) {
  MemoryStore store;
  store.fail_next(OpMatch{StoreOp::Put, "k"}, S3Error::operation_failed("HTTP 500"));
  auto failed = put_object(store, "k", to_bytes("x"), false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(display(failed.error()), "S3 operation failed: HTTP 500");
  EXPECT_FALSE(head_object(store, "k")->exists);
  EXPECT_TRUE(put_object(store, "k", to_bytes("x"), false).ok());
  EXPECT_EQ(store.count(StoreOp::Put, "k"), 2u);
  EXPECT_EQ(store.count(StoreOp::Head), 1u);
}

// An object's last change is whole seconds: the fraction dropped, or rounded
// up for a service that does so (Swift's S3 layer).
TEST(MemoryStore, AnswersAreDatedByItsClock) {
  for (const bool rounded_up : {false, true}) {
    SCOPED_TRACE(rounded_up ? "rounded up" : "fraction dropped");
    ManualClock clock(UtcTime{1'741'079'707, 500'000'000});
    ServiceBehaviour b;
    b.dates_rounded_up = rounded_up;
    MemoryStore store(b, &clock);
    WriteReceipt receipt;
    ASSERT_TRUE(put_object(store, "a", to_bytes("a"), false, &receipt).ok());
    EXPECT_EQ(receipt.answered_at, (UtcTime{1'741'079'707, 500'000'000}));
    clock.set(UtcTime{1'741'079'800, 0});
    ASSERT_TRUE(put_object(store, "b", to_bytes("b"), false).ok());
    auto listed = list_prefix(store, "");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].last_modified, (UtcTime{rounded_up ? 1'741'079'708 : 1'741'079'707, 0}));
    EXPECT_EQ((*listed)[1].last_modified, (UtcTime{1'741'079'800, 0}));
    EXPECT_EQ((*listed)[0].listed_at, (UtcTime{1'741'079'800, 0}));
    std::optional<UtcTime> answered;
    ASSERT_TRUE(get_object_if_changed(store, "a", std::nullopt, kTestReadLimit, &answered).ok());
    EXPECT_EQ(answered, (UtcTime{1'741'079'800, 0}));
  }
}

TEST(MemoryStore, EachListingPageIsAnOperationOfItsOwn) {
  ManualClock clock(UtcTime{1'741'079'707, 0});
  ServiceBehaviour b;
  b.page_size = 2;
  MemoryStore store(b, &clock);
  for (const char* k : {"p/1", "p/2", "p/3", "p/4", "p/5", "q"}) {
    ASSERT_TRUE(put_object(store, k, to_bytes(k), false).ok());
  }
  // The clock moves on between the first and the second page.
  store.at(OpMatch{StoreOp::List, "p/"}, OpWhen::After, [&] {
    clock.set(UtcTime{1'741'079'708, 0});
  });
  auto listed = list_prefix(store, "p/");
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> keys;
  for (const auto& o : *listed) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"p/1", "p/2", "p/3", "p/4", "p/5"}));
  EXPECT_EQ((*listed)[1].listed_at, (UtcTime{1'741'079'707, 0}));
  EXPECT_EQ((*listed)[2].listed_at, (UtcTime{1'741'079'708, 0}));
  EXPECT_EQ(store.count(StoreOp::List), 3u);
}

// A listing asks for no page after the one that ends it: a listing of one
// page (no key, or exactly a page of them) is one request, and a last page
// that is full is not followed by an empty one. Keys after the prefix never
// make a page go on.
TEST(MemoryStore, AListingAsksForNoPageAfterTheOneThatEndsIt) {
  struct Row {
    const char* what;
    int keys;
    std::size_t pages;
  };
  const Row rows[] = {
      {"no key", 0, 1},
      {"one full page", 2, 1},
      {"two pages, the last full", 4, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ServiceBehaviour b;
    b.page_size = 2;
    MemoryStore store(b);
    std::vector<std::string> keys;
    for (int i = 0; i < row.keys; ++i) {
      keys.push_back("p/" + std::to_string(i));
      ASSERT_TRUE(put_object(store, keys.back(), to_bytes("x"), false).ok());
    }
    ASSERT_TRUE(put_object(store, "q", to_bytes("x"), false).ok());
    auto listed = list_prefix(store, "p/");
    ASSERT_TRUE(listed.ok()) << display(listed.error());
    std::vector<std::string> got;
    for (const auto& o : *listed) got.push_back(o.key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(store.count(StoreOp::List), row.pages);
  }
}

TEST(MemoryStore, ServicesThatDoNotKeepWriteConditions) {
  struct Row {
    const char* what;
    Condition create_only;
    Condition if_match;
    ServiceWrite create_outcome;  // a create-only write over an existing key
    ServiceWrite match_outcome;   // an If-Match write naming another tag
    const char* then;
  };
  const Row rows[] = {
      {"ignored", Condition::Ignored, Condition::Ignored, ServiceWrite::Stored,
       ServiceWrite::Stored, "match"},
      {"not implemented", Condition::NotImplemented, Condition::NotImplemented,
       ServiceWrite::NotImplemented, ServiceWrite::NotImplemented, "old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ServiceBehaviour b;
    b.create_only_writes = row.create_only;
    b.if_match_writes = row.if_match;
    MemoryStore store(b);
    ASSERT_TRUE(put_object(store, "k", to_bytes("old"), false).ok());
    // The conditions as the service takes them, sent as they are.
    auto created =
        store.service_put("k", to_bytes("create"), PutMode::CreateOnly, {}, false, nullptr);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(*created, row.create_outcome);
    auto matched =
        store.service_put("k", to_bytes("match"), PutMode::IfMatch, "\"other\"", false, nullptr);
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(*matched, row.match_outcome);
    EXPECT_EQ(text_of(store, "k"), row.then);
  }
}

// A store told to keep a copy's source condition refuses a copy whose source
// carries another tag; by default it copies, as moto and the gateway do;
// told that the service does not implement it, it fails the copy as
// S3Storage does with the service's 501.
TEST(MemoryStore, ACopysSourceConditionIsKeptOnlyWhenTheStoreIsToldTo) {
  const std::string other = "\"0123456789abcdef0123456789abcdef\"";
  for (const Condition kept : {Condition::Ignored, Condition::Kept, Condition::NotImplemented}) {
    ServiceBehaviour b;
    b.copy_source_conditions = kept;
    MemoryStore store(b);
    ASSERT_TRUE(put_object(store, "staged", to_bytes("new"), false).ok());
    ASSERT_TRUE(put_object(store, "blob", to_bytes("old"), false).ok());
    auto copied = copy_object(store, "staged", "blob", other);
    EXPECT_EQ(copied.ok(), kept == Condition::Ignored);
    if (!copied.ok()) {
      EXPECT_EQ(copied.error().is_conflict(), kept == Condition::Kept);
      EXPECT_EQ(copied.error().is_operation_failed(), kept == Condition::NotImplemented);
    }
    EXPECT_EQ(text_of(store, "blob"), kept == Condition::Ignored ? "new" : "old");
  }
}

// A delete whose condition the service keeps by a look of its own (Swift's
// S3 layer): the look refuses a delete naming another tag, but the delete
// that follows it is plain, so what another member writes between the two is
// deleted. Its handle does not rely on it (the probe measures such a delete
// as kept; store_forms.hpp's rule does not trust it).
TEST(MemoryStore, ADeleteKeptByALookDeletesWhatIsWrittenBetweenTheLookAndTheDelete) {
  struct Row {
    const char* what;
    const char* before;   // null: no object
    const char* between;  // written after the look, before the delete; null: nothing
    ConditionalDelete expected;
    const char* then;
  };
  const Row rows[] = {
      {"the tag it carries", "held", nullptr, ConditionalDelete::Deleted,
       "(Object not found: lock)"},
      {"another tag", "taken over", nullptr, ConditionalDelete::Changed, "taken over"},
      {"a missing object", nullptr, nullptr, ConditionalDelete::Deleted,
       "(Object not found: lock)"},
      {"a write between the look and the delete", "held", "the next holder's",
       ConditionalDelete::Deleted, "(Object not found: lock)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ServiceBehaviour b;
    b.delete_conditions = Condition::Looked;
    MemoryStore store(b);
    if (row.before != nullptr) {
      ASSERT_TRUE(put_object(store, "lock", to_bytes(row.before), false).ok());
    }
    if (row.between != nullptr) {
      store.at(OpMatch{StoreOp::DeleteLook, "lock"}, OpWhen::After,
               [&] { ASSERT_TRUE(put_object(store, "lock", to_bytes(row.between), false).ok()); });
    }
    const std::string held_tag = "\"" + md5_hex(to_bytes("held")) + "\"";
    auto deleted = store.service_remove_if_match("lock", held_tag);
    ASSERT_TRUE(deleted.ok()) << display(deleted.error());
    EXPECT_EQ(*deleted, row.expected);
    EXPECT_EQ(text_of(store, "lock"), row.then);
    const std::vector<StoreOpRecord> delete_and_look = {{StoreOp::Delete, "lock"},
                                                        {StoreOp::DeleteLook, "lock"}};
    const std::vector<StoreOpRecord> ops = store.operations();
    EXPECT_NE(std::search(ops.begin(), ops.end(), delete_and_look.begin(), delete_and_look.end()),
              ops.end());
  }
  ServiceBehaviour swift;
  swift.create_only_writes = Condition::NotImplemented;
  swift.if_match_writes = Condition::NotImplemented;
  swift.delete_conditions = Condition::Looked;
  EXPECT_FALSE(MemoryStore(swift).quirks().has(ServiceQuirks::Quirk::KeepsDeleteConditions));
}

// What the store knows its service lacks is not sent: the store looks
// instead, right before a plain write.
TEST(MemoryStore, WhatTheHandleKnowsTheServiceLacksIsNotSent) {
  ServiceBehaviour b;
  b.create_only_writes = Condition::NotImplemented;
  b.if_match_writes = Condition::NotImplemented;
  MemoryStore store(b);
  store.quirks().learn(ServiceQuirks::Quirk::NoCreateOnlyWrites);
  store.quirks().learn(ServiceQuirks::Quirk::NoIfMatchWrites);
  EXPECT_EQ(*put_object_if_absent(store, "k", to_bytes("x")), ConditionalWrite::Looked);
  EXPECT_EQ(*put_object_if_match(store, "k", to_bytes("y"), head_object(store, "k")->etag),
            ConditionalWrite::Looked);
  EXPECT_EQ(text_of(store, "k"), "y");
  const std::vector<StoreOpRecord> sent = {{StoreOp::Head, "k"}, {StoreOp::Put, "k"},
                                           {StoreOp::Head, "k"}, {StoreOp::Head, "k"},
                                           {StoreOp::Put, "k"},  {StoreOp::Get, "k"}};
  EXPECT_EQ(store.operations(), sent);
}

}  // namespace
}  // namespace tavilund
