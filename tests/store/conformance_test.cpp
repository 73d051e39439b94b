// One table of what the workspace relies on from its store, run against every
// ObjectStore: the memory store (as a strict service, as one that answers like
// the Ceph gateway and as one that answers like Swift's S3 layer), moto, the
// Ceph gateway and Swift's S3 layer. Where the services differ a row says
// which does what, and each memory store is held to the service it stands
// for. The error paths are rows of their own, run against S3Storage on the
// fault server (which answers what a test tells it to, not as a store).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crypto/md5.hpp"
#include "fixtures/plain_moto.hpp"
#include "fixtures/scripted_body.hpp"
#include "s3/fake_bucket.hpp"
#include "s3/memory_store.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_storage.hpp"
#include "s3/service_quirks.hpp"
#include "s3/storage_test_util.hpp"
#include "s3/write_conditions.hpp"
#include "support/read_limit.hpp"
#include "support/rgw.hpp"
#include "support/swift.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;

enum class Target { Memory, MemoryAsGateway, MemoryAsSwift, Moto, Gateway, Swift };

// The three ways the services here answer where they differ: moto keeps every
// condition of a write and a delete; the Ceph gateway ignores a delete's;
// Swift's S3 layer answers every conditional write 501 and keeps a delete's
// by a look of its own before a plain delete.
enum class Dialect { Moto, Gateway, Swift };

Dialect dialect_of(Target t) {
  switch (t) {
    case Target::Memory:
    case Target::Moto:
      return Dialect::Moto;
    case Target::MemoryAsGateway:
    case Target::Gateway:
      return Dialect::Gateway;
    case Target::MemoryAsSwift:
    case Target::Swift:
      return Dialect::Swift;
  }
  return Dialect::Moto;
}

std::string target_name(const ::testing::TestParamInfo<Target>& info) {
  switch (info.param) {
    case Target::Memory:
      return "Memory";
    case Target::MemoryAsGateway:
      return "MemoryAsGateway";
    case Target::MemoryAsSwift:
      return "MemoryAsSwift";
    case Target::Moto:
      return "Moto";
    case Target::Gateway:
      return "Gateway";
    case Target::Swift:
      return "Swift";
  }
  return "Unknown";
}

// The Ceph gateway's answers, as the memory store gives them.
ServiceBehaviour gateway_behaviour() {
  ServiceBehaviour b;
  b.delete_conditions = Condition::Ignored;
  return b;
}

// Swift's S3 layer's, as the memory store gives them.
ServiceBehaviour swift_behaviour() {
  ServiceBehaviour b;
  b.create_only_writes = Condition::NotImplemented;
  b.if_match_writes = Condition::NotImplemented;
  b.delete_conditions = Condition::Looked;
  b.copy_source_conditions = Condition::Kept;
  b.dates_rounded_up = true;
  return b;
}

// A handle on the shared Swift's fresh bucket at `endpoint` (Swift itself, or
// a proxy in front of it).
S3Storage swift_storage(const testing::SwiftS3& swift, const std::string& endpoint,
                        const std::string& bucket) {
  return build_s3_client(ConnectionParams{endpoint, bucket, swift.account().access_key,
                                          swift.account().secret_key, swift.region()},
                         testing::answered_options());
}

// What the handle knows of its service.
const ServiceQuirks& quirks_of(const ObjectStore& store) {
  if (const auto* memory = dynamic_cast<const MemoryStore*>(&store)) return memory->quirks();
  return dynamic_cast<const S3Storage&>(store).quirks();
}

std::string quoted_md5(std::string_view text) { return "\"" + md5_hex(to_bytes(text)) + "\""; }

std::string text_of(const ObjectStore& store, std::string_view key) {
  auto read = get_object(store, key, kTestReadLimit);
  return read.ok() ? to_string(*read) : "(" + display(read.error()) + ")";
}

// A conditional write's outcome: "written", "looked", "conflict" or the failure.
std::string outcome_of(const Result<ConditionalWrite, S3Error>& r) {
  if (!r.ok()) return r.error().is_conflict() ? "conflict" : display(r.error());
  return *r == ConditionalWrite::Written ? "written" : "looked";
}

std::string outcome_of(const Result<Release, S3Error>& r) {
  if (!r.ok()) return display(r.error());
  switch (*r) {
    case Release::Released:
      return "released";
    case Release::Gone:
      return "gone";
    case Release::Changed:
      return "changed";
  }
  return "?";
}

std::string outcome_of(const Result<ConditionalDelete, S3Error>& r) {
  if (!r.ok()) return display(r.error());
  switch (*r) {
    case ConditionalDelete::Deleted:
      return "deleted";
    case ConditionalDelete::Gone:
      return "gone";
    case ConditionalDelete::Changed:
      return "changed";
  }
  return "?";
}

std::string outcome_of(const Status<S3Error>& r) {
  return r.ok() ? "ok" : r.error().is_conflict() ? "conflict" : display(r.error());
}

// A check that the object still holds `text` (and is there at all).
StillCheck still_holding(std::string text) {
  return StillCheck{kTestReadLimit, [text = std::move(text)](const Bytes* found) {
                      return found != nullptr && to_string(*found) == text;
                    }};
}

// An update's change: appends `what` to the object's text ("" when absent).
UpdateChange appending(std::string what) {
  return [what = std::move(what)](const Bytes* current) -> Result<Bytes, S3Error> {
    return to_bytes((current != nullptr ? to_string(*current) : std::string()) + what);
  };
}

// What the update rows start from and how they end, on any store.
struct UpdateRow {
  const char* what;
  const char* before;  // the object's text; null: no object
  // The read the update starts on (ReadObject::body null: none given);
  // `ahead_tagged` gives it the tag of that text, else none.
  const char* ahead;
  bool ahead_tagged;
  int steps;
  const char* expected;  // "ok" or "conflict"
  const char* then;      // the object's text afterwards
};

const UpdateRow kUpdateRows[] = {
    {"an object that is there", "v1", nullptr, false, 3, "ok", "v1+me"},
    {"no object yet", nullptr, nullptr, false, 3, "ok", "+me"},
    {"a read ahead that is still the object", "v1", "v1", true, 3, "ok", "v1+me"},
    {"a read ahead without a tag, still the object", "v1", "v1", false, 3, "ok", "v1+me"},
    {"a read ahead that another writer changed since", "v1", "v0", true, 3, "ok", "v1+me"},
    {"a stale read ahead without a tag", "v1", "v0", false, 3, "ok", "v1+me"},
    {"a stale read ahead and no step left", "v1", "v0", true, 1, "conflict", "v1"},
};

void run_update_rows(const ObjectStore& store) {
  for (const UpdateRow& row : kUpdateRows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(delete_object(store, "doc").ok());
    if (row.before != nullptr) {
      ASSERT_TRUE(put_object(store, "doc", to_bytes(row.before), false).ok());
    }
    ReadObject ahead;
    if (row.ahead != nullptr) {
      ahead.body = to_bytes(row.ahead);
      if (row.ahead_tagged) ahead.etag = quoted_md5(row.ahead);
    }
    const Status<S3Error> updated = store.update("doc", kTestReadLimit, row.steps, appending("+me"),
                                                 row.ahead != nullptr ? &ahead : nullptr);
    EXPECT_EQ(outcome_of(updated), row.expected);
    EXPECT_EQ(text_of(store, "doc"), row.then);
  }
}

// What remove_if_match with a check comes to on any store: the check and the
// tag agree on every row (where the service keeps the condition, the tag
// decides; elsewhere the check does).
void run_checked_delete_rows(const ObjectStore& store) {
  struct Row {
    const char* what;
    const char* before;  // null: no object
    const char* read;    // what the caller's read found (its tag and its bytes)
    const char* expected;
  };
  const Row rows[] = {
      {"the object as read", "held", "held", "deleted"},
      {"an object changed since the read", "taken over", "held", "changed"},
      {"no object any more", nullptr, "held", "gone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(delete_object(store, "lock").ok());
    if (row.before != nullptr) {
      ASSERT_TRUE(put_object(store, "lock", to_bytes(row.before), false).ok());
    }
    const StillCheck still = still_holding(row.read);
    EXPECT_EQ(outcome_of(delete_object_if_match(store, "lock", quoted_md5(row.read), &still)),
              row.expected);
    const bool stays = std::string_view(row.expected) == "changed";
    EXPECT_EQ(text_of(store, "lock"), stays ? row.before : "(Object not found: lock)");
  }
}

// Each attempt of put_to_fresh_key names its own key: "fresh/1", "fresh/2", …
std::function<std::string()> numbered_keys(int* made) {
  return [made] { return fmt::format("fresh/{}", ++*made); };
}

class StoreConformance : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Target::Memory:
        store_ = std::make_unique<MemoryStore>();
        break;
      case Target::MemoryAsGateway:
        store_ = std::make_unique<MemoryStore>(gateway_behaviour());
        break;
      case Target::MemoryAsSwift:
        store_ = std::make_unique<MemoryStore>(swift_behaviour());
        break;
      case Target::Moto: {
        testing::PlainMoto& moto = testing::PlainMoto::shared();
        store_ = probed(moto.storage(moto.create_bucket(), testing::answered_options()));
        break;
      }
      case Target::Gateway: {
        testing::CephRgw* rgw = testing::CephRgw::shared();
        if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
        store_ = probed(build_s3_client(
            ConnectionParams{rgw->endpoint(), rgw->create_bucket(), rgw->account().access_key,
                             rgw->account().secret_key, rgw->region()},
            testing::answered_options()));
        break;
      }
      case Target::Swift: {
        testing::SwiftS3* swift = testing::SwiftS3::shared();
        if (swift == nullptr) GTEST_SKIP() << testing::SwiftS3::unavailable_reason();
        store_ = probed(swift_storage(*swift, swift->endpoint(), swift->create_bucket()));
        break;
      }
    }
  }
  // A handle that knows its service's write conditions, as a connected one
  // does (and as each memory store starts out knowing its behaviour's).
  static std::unique_ptr<ObjectStore> probed(S3Storage storage) {
    auto store = std::make_unique<S3Storage>(std::move(storage));
    (void)measure_write_conditions(*store);
    return store;
  }
  const ObjectStore& store() const { return *store_; }
  Dialect dialect() const { return dialect_of(GetParam()); }
  // What a conditional write the service keeps comes to where the store
  // keeps the condition itself: Swift's S3 layer keeps none.
  std::string as_kept_here(std::string outcome) const {
    return dialect() == Dialect::Swift && outcome == "written" ? "looked" : outcome;
  }

  // Runs `writers` writes of one key, at once where the service keeps a
  // write's condition against writes that come at the same moment. Moto's
  // server checks a PUT's If-Match or If-None-Match and then stores the body
  // with nothing held in between, so two writers at once can both be told
  // their write was stored (seen on a loaded machine): there they go one
  // after another, which still shows one winner and the refusals.
  void race(int writers, const std::function<void(int)>& write) const {
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
      threads.emplace_back(write, i);
      if (GetParam() == Target::Moto) threads.back().join();
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  void put(std::string_view key, std::string_view text) {
    auto written = put_object(store(), key, to_bytes(text), false);
    ASSERT_TRUE(written.ok()) << display(written.error());
  }
  std::string tag(std::string_view key) const {
    auto h = head_object(store(), key);
    return h.ok() && h->exists ? h->etag : "";
  }

  std::unique_ptr<ObjectStore> store_;
};

TEST_P(StoreConformance, AWriteReadsBackWithTheQuotedMd5OfItsBodyAsItsTag) {
  for (const std::string& body : {std::string("content"), std::string()}) {
    WriteReceipt receipt;
    auto written = put_object(store(), "k", to_bytes(body), false, &receipt);
    ASSERT_TRUE(written.ok()) << display(written.error());
    EXPECT_EQ(receipt.etag, quoted_md5(body));
    EXPECT_TRUE(receipt.answered_at);
    std::string etag;
    auto read = get_object(store(), "k", kTestReadLimit, &etag);
    ASSERT_TRUE(read.ok()) << display(read.error());
    EXPECT_EQ(to_string(*read), body);
    EXPECT_EQ(etag, quoted_md5(body));
    EXPECT_EQ(tag("k"), quoted_md5(body));
  }
}

TEST_P(StoreConformance, AMissingObjectIsNotFoundForReadsAndAbsentForAProbe) {
  EXPECT_EQ(display(get_object(store(), "nope", kTestReadLimit).error()), "Object not found: nope");
  EXPECT_EQ(display(get_object_capped(store(), "nope", 10).error()), "Object not found: nope");
  EXPECT_EQ(display(get_object_if_changed(store(), "nope", std::nullopt, kTestReadLimit).error()),
            "Object not found: nope");
  auto probe = head_object(store(), "nope");
  ASSERT_TRUE(probe.ok());
  EXPECT_FALSE(probe->exists);
  EXPECT_EQ(probe->etag, "");
}

TEST_P(StoreConformance, AConditionalReadSparesOnlyTheTagTheObjectCarries) {
  put("m", "v1");
  const std::string v1 = tag("m");
  std::optional<UtcTime> answered;
  auto same = get_object_if_changed(store(), "m", std::string_view(v1), kTestReadLimit, &answered);
  ASSERT_TRUE(same.ok()) << display(same.error());
  EXPECT_TRUE(same->not_modified());
  EXPECT_TRUE(answered);

  put("m", "v2");
  auto changed = get_object_if_changed(store(), "m", std::string_view(v1), kTestReadLimit);
  ASSERT_TRUE(changed.ok());
  ASSERT_FALSE(changed->not_modified());
  EXPECT_EQ(to_string(changed->modified().body), "v2");
  EXPECT_EQ(changed->modified().etag, quoted_md5("v2"));
}

TEST_P(StoreConformance, ReadsTakeNoMoreThanTheirLimitOrCap) {
  put("big", std::string(100, 'x'));
  constexpr ReadLimit kSmall{StoredObject::FileContent, "Small object", 99, "99 bytes"};
  constexpr ReadLimit kExact{StoredObject::FileContent, "Small object", 100, "100 bytes"};
  auto refused = get_object(store(), "big", kSmall);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(is_too_large(refused.error(), kSmall)) << display(refused.error());
  EXPECT_EQ(get_object(store(), "big", kExact)->size(), 100u);
  auto conditional = get_object_if_changed(store(), "big", std::nullopt, kSmall);
  ASSERT_FALSE(conditional.ok());
  EXPECT_TRUE(is_too_large(conditional.error(), kSmall));

  auto over = get_object_capped(store(), "big", 99);
  ASSERT_TRUE(over.ok()) << display(over.error());
  EXPECT_TRUE(over->over_cap);
  EXPECT_EQ(over->length, 100u);
  EXPECT_TRUE(over->body.empty());
  auto within = get_object_capped(store(), "big", 100);
  ASSERT_TRUE(within.ok());
  EXPECT_FALSE(within->over_cap);
  EXPECT_EQ(within->body.size(), 100u);
}

TEST_P(StoreConformance, ConditionalWritesHoldOnlyWhileTheirConditionHolds) {
  struct Row {
    const char* what;
    std::function<Result<ConditionalWrite, S3Error>(const ObjectStore&, const std::string&)> write;
    const char* expected;  // "written", "looked" or "conflict"
    const char* then;      // the object's text afterwards
  };
  const std::string v1 = quoted_md5("v1");
  const Row rows[] = {
      {"create-only on a free key",
       [](const ObjectStore& s, const std::string&) {
         return put_object_if_absent(s, "free", to_bytes("new"));
       },
       "written", "new"},
      {"create-only on a taken key",
       [](const ObjectStore& s, const std::string&) {
         return put_object_if_absent(s, "m", to_bytes("new"));
       },
       "conflict", "v1"},
      {"a required create-only write on a taken key",
       [](const ObjectStore& s, const std::string&) -> Result<ConditionalWrite, S3Error> {
         auto put = put_object(s, "m", to_bytes("new"), true);
         if (!put.ok()) return err(std::move(put).error());
         return ConditionalWrite::Written;
       },
       "conflict", "v1"},
      {"If-Match with the quoted tag",
       [](const ObjectStore& s, const std::string& t) {
         return put_object_if_match(s, "m", to_bytes("new"), t);
       },
       "written", "new"},
      {"If-Match with the bare tag",
       [](const ObjectStore& s, const std::string& t) {
         return put_object_if_match(s, "m", to_bytes("new"), bare_etag(t));
       },
       "written", "new"},
      {"If-Match with another tag",
       [](const ObjectStore& s, const std::string&) {
         return put_object_if_match(s, "m", to_bytes("new"),
                                    "\"0123456789abcdef0123456789abcdef\"");
       },
       "conflict", "v1"},
      {"If-Match on a missing key",
       [](const ObjectStore& s, const std::string& t) {
         return put_object_if_match(s, "missing", to_bytes("new"), t);
       },
       "conflict", "v1"},
      // Nothing to look for: a plain write, which says so.
      {"If-Match with no tag",
       [](const ObjectStore& s, const std::string&) {
         return put_object_if_match(s, "m", to_bytes("new"), "");
       },
       "looked", "new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put("m", "v1");
    (void)delete_object(store(), "free");
    auto r = row.write(store(), v1);
    EXPECT_EQ(outcome_of(r), as_kept_here(row.expected));
    const std::string key = std::string(row.what).find("free") != std::string::npos ? "free" : "m";
    EXPECT_EQ(text_of(store(), key), row.then);
    EXPECT_EQ(text_of(store(), "missing"), "(Object not found: missing)");
  }
}

// A body made as it is sent: a whole pass is stored as it came, in every
// mode, and a pass that fails stores nothing, even when every byte but its
// last ones went out (a store keeps no object whose body fell short of its
// length), and does not disturb what the key held.
TEST_P(StoreConformance, AStreamedWriteStoresAWholePassAndNothingOfOneThatFails) {
  const Bytes body = to_bytes(std::string(200'000, 'b') + "end");
  for (const std::uint64_t fail_after : {std::uint64_t{0}, std::uint64_t{body.size() - 16}}) {
    SCOPED_TRACE(fail_after);
    (void)delete_object(store(), "streamed");
    testing::ScriptedBody failing(body);
    failing.fail_pass(1, fail_after);
    auto refused = put_object(store(), "streamed", PutBody(failing), false);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(text_of(store(), "streamed"), "(Object not found: streamed)");
    put("kept", "v1");
    failing.fail_pass(2, fail_after);
    EXPECT_FALSE(put_object(store(), "kept", PutBody(failing), false).ok());
    EXPECT_EQ(text_of(store(), "kept"), "v1");
  }
  const testing::ScriptedBody whole(body);
  WriteReceipt receipt;
  auto created = put_object_if_absent(store(), "streamed", PutBody(whole), &receipt);
  ASSERT_TRUE(created.ok()) << display(created.error());
  EXPECT_EQ(outcome_of(created), as_kept_here("written"));
  EXPECT_EQ(receipt.etag, quoted_md5(to_string(body)));
  EXPECT_EQ(text_of(store(), "streamed"), to_string(body));
  EXPECT_TRUE(put_object_if_absent(store(), "streamed", PutBody(whole)).error().is_conflict());
  auto replaced = put_object_if_match(store(), "kept", PutBody(whole), quoted_md5("v1"));
  ASSERT_TRUE(replaced.ok()) << display(replaced.error());
  EXPECT_EQ(text_of(store(), "kept"), to_string(body));
}

// Where the service keeps create-only writes, exactly one of many writers at
// once is told its write was written. Where the store keeps the condition by
// its own look (Swift's S3 layer), each writer is told "looked" or refused,
// never "written": more than one look may find the key free, and the key
// then holds the body of one of the writers told so, never of one refused.
TEST_P(StoreConformance, CreateOnlyWritesHaveOneWinnerAmongManyWriters) {
  constexpr int kWriters = 16;
  std::atomic<int> won{0};
  std::atomic<int> conflicts{0};
  std::mutex mu;
  std::vector<std::string> looked;
  race(kWriters, [&](int i) {
    const std::string body = fmt::format("w{}", i);
    auto r = put_object_if_absent(store(), "lock", to_bytes(body));
    if (r.ok() && *r == ConditionalWrite::Written) won.fetch_add(1);
    if (r.ok() && *r == ConditionalWrite::Looked) {
      const std::lock_guard<std::mutex> held(mu);
      looked.push_back(body);
    }
    if (!r.ok() && r.error().is_conflict()) conflicts.fetch_add(1);
  });
  if (dialect() != Dialect::Swift) {
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(conflicts.load(), kWriters - 1);
    EXPECT_TRUE(looked.empty());
    return;
  }
  EXPECT_EQ(won.load(), 0);
  ASSERT_FALSE(looked.empty());
  EXPECT_EQ(static_cast<int>(looked.size()) + conflicts.load(), kWriters);
  EXPECT_NE(std::find(looked.begin(), looked.end(), text_of(store(), "lock")), looked.end());
}

// What a lock's release and the next checkout rely on where deletes keep no
// condition: the lock is overwritten with a marker (the same bytes every
// time) conditional on the lock's tag, and takers write over the marker
// conditional on its tag. Round after round, of many takers at once exactly
// one write lands, and writes that come late, conditional on a tag the
// object no longer carries (a release of a lock already released, a taker
// of a marker already taken), land nowhere. Where the store keeps If-Match
// by its own look (Swift's S3 layer), each taker is told "looked" or
// refused: more than one look may find the marker, and the key holds the
// body of one of those told "looked"; a late write is refused all the same.
TEST_P(StoreConformance, OfManyWritesIfMatchOneTagExactlyOneLandsAndALateOneNone) {
  constexpr int kRounds = 10;
  constexpr int kTakers = 16;
  const std::string marker = "released";
  put("lock", "first holder");
  std::string held = tag("lock");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    auto released = put_object_if_match(store(), "lock", to_bytes(marker), held);
    ASSERT_TRUE(released.ok()) << display(released.error());
    ASSERT_EQ(outcome_of(released), as_kept_here("written"));
    const std::string marker_tag = tag("lock");
    EXPECT_EQ(marker_tag, quoted_md5(marker));

    std::mutex mu;
    std::vector<std::string> landed;  // the takers told their write landed
    std::atomic<int> conflicts{0};
    race(kTakers, [&](int i) {
      const std::string body = fmt::format("taker {} of round {}", i, round);
      auto r = put_object_if_match(store(), "lock", to_bytes(body), marker_tag);
      if (r.ok() && outcome_of(r) == as_kept_here("written")) {
        const std::lock_guard<std::mutex> held_mu(mu);
        landed.push_back(body);
      }
      if (!r.ok() && r.error().is_conflict()) conflicts.fetch_add(1);
    });
    if (dialect() != Dialect::Swift) {
      ASSERT_EQ(landed.size(), 1u);
    } else {
      ASSERT_FALSE(landed.empty());
    }
    EXPECT_EQ(static_cast<int>(landed.size()) + conflicts.load(), kTakers);
    const std::string winner = text_of(store(), "lock");
    EXPECT_NE(std::find(landed.begin(), landed.end(), winner), landed.end()) << winner;

    // The release of the lock before, and a taker of the marker, both late.
    for (const std::string& stale : {held, marker_tag}) {
      auto late = put_object_if_match(store(), "lock", to_bytes(marker), stale);
      ASSERT_FALSE(late.ok());
      EXPECT_TRUE(late.error().is_conflict()) << display(late.error());
    }
    EXPECT_EQ(text_of(store(), "lock"), winner);
    held = tag("lock");
  }
}

// Swift's S3 layer refuses a delete naming another tag, after a look of its
// own, and answers one of a missing object as done.
TEST_P(StoreConformance, DeletesByTag) {
  struct Row {
    const char* what;
    bool present;    // the object exists before the delete
    bool right_tag;  // the delete names the tag it carries
    bool no_tag;     // the delete names no tag at all
    ConditionalDelete moto;
    ConditionalDelete gateway;  // the gateway ignores the condition
    ConditionalDelete swift;
  };
  const Row rows[] = {
      {"the tag it carries", true, true, false, ConditionalDelete::Deleted,
       ConditionalDelete::Deleted, ConditionalDelete::Deleted},
      {"another tag", true, false, false, ConditionalDelete::Changed, ConditionalDelete::Deleted,
       ConditionalDelete::Changed},
      {"no tag", true, false, true, ConditionalDelete::Deleted, ConditionalDelete::Deleted,
       ConditionalDelete::Deleted},
      {"a missing object", false, false, false, ConditionalDelete::Gone, ConditionalDelete::Deleted,
       ConditionalDelete::Deleted},
      {"a missing object and no tag", false, false, true, ConditionalDelete::Deleted,
       ConditionalDelete::Deleted, ConditionalDelete::Deleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    (void)delete_object(store(), "lock");
    if (row.present) put("lock", "held");
    const std::string etag = row.no_tag      ? ""
                             : row.right_tag ? quoted_md5("held")
                                             : "\"0123456789abcdef0123456789abcdef\"";
    auto r = delete_object_if_match(store(), "lock", etag);
    ASSERT_TRUE(r.ok()) << display(r.error());
    const ConditionalDelete expected = dialect() == Dialect::Moto      ? row.moto
                                       : dialect() == Dialect::Gateway ? row.gateway
                                                                       : row.swift;
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(head_object(store(), "lock")->exists, expected == ConditionalDelete::Changed);
  }
  // A plain delete is done whether or not there was anything to delete.
  EXPECT_TRUE(delete_object(store(), "never-there").ok());
}

// A delete by tag alone is trusted only where the probe saw a delete's
// condition kept beside a write condition kept (moto). Swift's S3 layer
// refuses a delete naming another tag too, but by a look of its own before a
// plain delete (a write between the two is deleted), and keeps no write
// condition: its handle does not rely on the delete's.
TEST_P(StoreConformance, ADeleteByTagIsTrustedOnlyBesideAWriteConditionKept) {
  EXPECT_EQ(quirks_of(store()).has(ServiceQuirks::Quirk::KeepsDeleteConditions),
            dialect() == Dialect::Moto);
}

// Neither moto nor the gateway keeps the conditions of a copy: a copy whose
// source no longer carries the tag it names, or whose target carries
// another, is made all the same. Swift's S3 layer keeps the source's (and
// answers the target's 501): a condition kept refuses the copy (Conflict)
// and leaves the target as it was. Only a source that is gone copies
// nothing.
TEST_P(StoreConformance, CopiesKeepTheSourcesTagAndIgnoreTheirConditions) {
  put("staged", "new content");
  put("blob", "old content");
  const std::string source_tag = tag("staged");
  const bool keeps_source_condition = dialect() == Dialect::Swift;

  auto stale_source = copy_object(store(), "staged", "blob", quoted_md5("other"));
  if (keeps_source_condition) {
    ASSERT_FALSE(stale_source.ok());
    EXPECT_TRUE(stale_source.error().is_conflict()) << display(stale_source.error());
    EXPECT_EQ(text_of(store(), "blob"), "old content");
    stale_source = copy_object(store(), "staged", "blob", source_tag);
  }
  ASSERT_TRUE(stale_source.ok()) << display(stale_source.error());
  EXPECT_EQ(bare_etag(stale_source->etag), bare_etag(source_tag));
  EXPECT_EQ(text_of(store(), "blob"), "new content");

  EXPECT_EQ(bare_etag(tag("blob")), bare_etag(source_tag));

  ASSERT_TRUE(delete_object(store(), "staged").ok());
  const std::string before = text_of(store(), "blob");
  auto gone = copy_object(store(), "staged", "blob", source_tag);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(display(gone.error()), "Object not found: staged");
  EXPECT_EQ(text_of(store(), "blob"), before);
}

// An object's last change is whole seconds; Swift's S3 layer rounds it up,
// so it may be up to a second past the listing's own date (an age measured
// by the two is then short by as much, never long).
TEST_P(StoreConformance, AListingGivesThePrefixInKeyOrderWithTagsAndDates) {
  const std::int64_t rounded_up = dialect() == Dialect::Swift ? 1 : 0;
  put(".tavilund/locks/b.lock", "b");
  put(".tavilund/locks/a.lock", "a");
  put(".tavilund/locks/a.lock.x", "ax");
  put(".tavilund/manifest.enc", "m");
  put("files/x", "x");
  auto listed = list_prefix(store(), ".tavilund/locks/");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  std::vector<std::string> keys;
  for (const ListedObject& o : *listed) {
    keys.push_back(o.key);
    EXPECT_EQ(o.etag, tag(o.key)) << o.key;
    ASSERT_TRUE(o.last_modified) << o.key;
    ASSERT_TRUE(o.listed_at) << o.key;
    EXPECT_EQ(o.last_modified->nanos, 0) << o.key;
    EXPECT_LE(o.last_modified->seconds, o.listed_at->seconds + rounded_up) << o.key;
    EXPECT_GE(o.last_modified->seconds, o.listed_at->seconds - 600) << o.key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{".tavilund/locks/a.lock", ".tavilund/locks/a.lock.x",
                                            ".tavilund/locks/b.lock"}));
  auto none = list_prefix(store(), "nothing/");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_P(StoreConformance, AListingLongerThanAPageComesWholeAndInOrder) {
  // Every service here pages by 1,000 keys.
  constexpr int kObjects = 1003;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kObjects; i += 16) {
        if (!put_object(store(), fmt::format("p/{:04}", i), to_bytes("x"), false).ok()) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  put("q/after", "x");
  auto listed = list_prefix(store(), "p/");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(kObjects));
  for (int i = 0; i < kObjects; ++i) {
    EXPECT_EQ((*listed)[static_cast<std::size_t>(i)].key, fmt::format("p/{:04}", i));
  }
}

// A listing after its first page, range by range, lists exactly what a plain
// listing does, wherever the ranges are cut: keys that look like file
// identifiers and keys that do not, cuts equal to keys, between keys, inside
// the first page, outside the prefix, repeated and out of order; pages of
// three keys, so that ranges take several pages and cross page bounds.
TEST_P(StoreConformance, ARangedListingGivesExactlyThePlainListing) {
  const std::vector<std::string> keys = {"r/",
                                         "r/ space",
                                         "r/-",
                                         "r/0000000000aa.lock",
                                         "r/0000000000ab.lock",
                                         "r/00ff.lock",
                                         "r/0a1b2c3d4e5f.lock",
                                         "r/9",
                                         "r/Zed",
                                         "r/a",
                                         "r/a/deep/x",
                                         "r/a.lock",
                                         "r/a.lock.x",
                                         "r/abc",
                                         "r/f0f0f0f0f0f0.lock",
                                         "r/ffffffffffff.lock",
                                         "r/~",
                                         "r/\xc3\xa9t\xc3\xa9"};
  for (const std::string& k : keys) put(k, k);
  for (const char* k : {"q/before", "r", "r0", "s/after"}) put(k, k);
  auto plain = list_prefix(store(), "r/");
  ASSERT_TRUE(plain.ok()) << display(plain.error());
  ASSERT_EQ(plain->size(), keys.size());

  struct Row {
    const char* what;
    std::vector<std::string> cuts;
  };
  const Row rows[] = {
      {"no cuts: the rest in one range", {}},
      {"cuts at listed keys", {"r/9", "r/a.lock", "r/f0f0f0f0f0f0.lock"}},
      {"cuts between keys", {"r/5", "r/a.lock.w", "r/b"}},
      {"cuts inside the first page and beyond the last key",
       {"r/ space", "r/-", "r/~~", "r/\xe2\x82\xac"}},
      {"cuts outside the prefix", {"a", "r", "r0", "z"}},
      {"repeated cuts out of order", {"r/abc", "r/9", "r/abc", "r/Zed", "r/9"}},
      {"a cut at every key", keys},
  };
  const auto same = [](const ListedObject& a, const ListedObject& b) {
    return a.key == b.key && a.etag == b.etag && a.size == b.size &&
           a.last_modified == b.last_modified;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto first = list_page_from(store(), "r/", ListFrom{{}, {}, 3});
    ASSERT_TRUE(first.ok()) << display(first.error());
    ASSERT_EQ(first->objects.size(), 3u);
    ASSERT_FALSE(first->next.empty());
    auto ranged = list_rest(store(), "r/", std::move(first).value(), RangedListing{row.cuts, 3, 3});
    ASSERT_TRUE(ranged.ok()) << display(ranged.error());
    ASSERT_EQ(ranged->size(), plain->size());
    for (std::size_t i = 0; i < plain->size(); ++i) {
      EXPECT_TRUE(same((*ranged)[i], (*plain)[i])) << (*ranged)[i].key << " / " << (*plain)[i].key;
      EXPECT_TRUE((*ranged)[i].listed_at) << (*ranged)[i].key;
    }
  }
  // A first page that is the whole listing needs no more.
  auto whole = list_page_from(store(), "r/", ListFrom{});
  ASSERT_TRUE(whole.ok()) << display(whole.error());
  EXPECT_TRUE(whole->next.empty());
  auto rest = list_rest(store(), "r/", std::move(whole).value(), RangedListing{{"r/9"}, 3, 0});
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->size(), keys.size());
  // A page starting after a key lists only what comes after it.
  auto after = list_page_from(store(), "r/", ListFrom{"r/abc", {}, 2});
  ASSERT_TRUE(after.ok()) << display(after.error());
  ASSERT_EQ(after->objects.size(), 2u);
  EXPECT_EQ(after->objects[0].key, "r/f0f0f0f0f0f0.lock");
  EXPECT_EQ(after->objects[1].key, "r/ffffffffffff.lock");
}

// A release never removes what was written since the read it names: where
// the service keeps a delete's condition it deletes by the tag, elsewhere the
// object becomes the marker, by a write If-Match the tag, and stays. Where
// the service keeps no write condition either (Swift's S3 layer), a look at
// the tag comes right before the delete: moto's outcomes, and no marker.
TEST_P(StoreConformance, AReleaseTakesOnlyTheObjectItsTagNames) {
  struct Row {
    const char* what;
    const char* before;   // the object's text; null: no object
    const char* read;     // the text whose tag the release names; "": no tag
    const char* moto;     // the outcome where deletes keep their condition
    const char* gateway;  // and where they do not
  };
  const std::string marker = "released";
  const Row rows[] = {
      {"the object as read", "held", "held", "released", "released"},
      {"an object changed since the read", "taken over", "held", "changed", "changed"},
      {"no object", nullptr, "held", "gone", "gone"},
      {"the marker of a release that came first", "released", "held", "changed", "released"},
      {"no tag", "held", "", "released", "released"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(delete_object(store(), "lock").ok());
    if (row.before != nullptr) put("lock", row.before);
    const std::string etag = *row.read == '\0' ? "" : quoted_md5(row.read);
    const std::string expected = dialect() == Dialect::Gateway ? row.gateway : row.moto;
    EXPECT_EQ(outcome_of(store().release("lock", etag, to_bytes(marker))), expected);
    const bool marked = dialect() == Dialect::Gateway && *row.read != '\0';
    const std::string then = expected == "changed"              ? row.before
                             : expected == "released" && marked ? marker
                                                                : "(Object not found: lock)";
    EXPECT_EQ(text_of(store(), "lock"), then);
  }
}

TEST_P(StoreConformance, AnUpdateWritesOnlyOnTheObjectItRead) { run_update_rows(store()); }

TEST_P(StoreConformance, ADeleteWithACheckTakesOnlyTheObjectAsRead) {
  run_checked_delete_rows(store());
}

TEST_P(StoreConformance, AWriteToAFreshKeyLandsUnderTheKeyItNamed) {
  int made = 0;
  auto written = store().put_to_fresh_key(numbered_keys(&made), to_bytes("staged"));
  ASSERT_TRUE(written.ok()) << display(written.error());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(written->key, "fresh/1");
  EXPECT_EQ(written->receipt.etag, quoted_md5("staged"));
  EXPECT_TRUE(written->receipt.answered_at);
  EXPECT_EQ(text_of(store(), "fresh/1"), "staged");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreConformance,
                         ::testing::Values(Target::Memory, Target::MemoryAsGateway,
                                           Target::MemoryAsSwift, Target::Moto, Target::Gateway,
                                           Target::Swift),
                         target_name);

// The error paths, on S3Storage over the fault server: what each failure of
// the service becomes at the interface. A memory store gives the same kinds
// when a test makes an operation fail (MemoryStore::fail_next).
TEST(StoreErrorPaths, EachFailureOfTheServiceIsOneKindAtTheInterface) {
  struct Row {
    const char* what;
    testing::FaultResponse response;
    std::function<std::optional<S3Error>(const ObjectStore&)> run;
    std::string expected;  // the error's display text, or its start ("…" at the end)
    bool held = false;     // the server holds its answer: the time-out is what ends the call
  };
  const auto get = [](const ObjectStore& s) -> std::optional<S3Error> {
    auto r = get_object(s, "k", kTestReadLimit);
    return r.ok() ? std::nullopt : std::optional<S3Error>(r.error());
  };
  const auto put = [](const ObjectStore& s) -> std::optional<S3Error> {
    auto r = put_object(s, "k", to_bytes("x"), false);
    return r.ok() ? std::nullopt : std::optional<S3Error>(r.error());
  };
  const auto list = [](const ObjectStore& s) -> std::optional<S3Error> {
    auto r = list_prefix(s, "p/");
    return r.ok() ? std::nullopt : std::optional<S3Error>(r.error());
  };
  const std::string failed = "S3 operation failed: ";
  const Row rows[] = {
      {"a read answered 404", testing::answer(404, "<Error><Code>NoSuchKey</Code></Error>"), get,
       "Object not found: k"},
      {"a write answered 412", testing::answer(412), put, "Conflict: object already exists"},
      {"a read refused", testing::answer(403, "<Error><Code>AccessDenied</Code></Error>"), get,
       failed + testing::http_text(403, testing::kDenied)},
      {"a write the service cannot take", testing::answer(500), put,
       failed + testing::http_text(500, testing::kUnavailable)},
      {"a listing refused", testing::answer(403, "<Error><Code>AccessDenied</Code></Error>"), list,
       failed + testing::http_text(403, testing::kDenied)},
      {"a read that is never answered", testing::never_answer(), get,
       failed + "Connection timed out. Check your network and endpoint URL.", true},
      {"a read whose body breaks off", testing::cut_body(200, std::string(1000, 'x'), 10), get,
       failed + "Failed to read response body: …"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::FaultServer server;
    server.script({}, row.response);
    testing::WaitRecorder waits;
    const S3ClientOptions options = row.held ? testing::held_answer_options(&waits, 100ms, 150ms)
                                             : testing::answered_options(&waits);
    const S3Storage storage = testing::fault_storage(server, options);
    ::testing::internal::CaptureStderr();
    const std::optional<S3Error> e = row.run(storage);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(e);
    const std::string text = display(*e);
    if (row.expected.ends_with("…")) {
      const std::string start = row.expected.substr(0, row.expected.size() - 3);
      EXPECT_EQ(text.substr(0, start.size()), start) << text;
    } else {
      EXPECT_EQ(text, row.expected);
    }
  }
}

// Each attempt of a write to a fresh key goes to a key of its own, once: an
// attempt that lands late can only land where no other attempt wrote.
TEST(StoreErrorPaths, AWriteToAFreshKeyTakesTheNextKeyForEachAttempt) {
  struct Row {
    const char* what;
    std::vector<int> statuses;  // the answers to its PUTs, in turn; then the bucket's own
    int keys;                   // the keys named
    const char* outcome;        // the key written; "" when the last attempt failed
  };
  const std::string failed = "S3 operation failed: ";
  const Row rows[] = {
      {"answered at once", {}, 1, "fresh/1"},
      {"after a failure another attempt may mend", {503}, 2, "fresh/2"},
      {"every attempt failing", {503, 503, 503}, 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::FakeBucket bucket;
    std::mutex mu;
    std::size_t answered = 0;
    bucket.set_override(
        [&](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
          std::lock_guard<std::mutex> held(mu);
          if (r.method != "PUT" || answered >= row.statuses.size()) return std::nullopt;
          const int status = row.statuses[answered++];
          return testing::answer(status);
        });
    S3ClientOptions options = testing::answered_options();
    options.client_max_attempts = 3;
    const S3Storage storage = bucket.storage(options);
    int made = 0;
    ::testing::internal::CaptureStderr();
    auto written = storage.put_to_fresh_key(numbered_keys(&made), to_bytes("staged"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(made, row.keys);
    const std::string outcome = written.ok() ? written->key : display(written.error());
    EXPECT_EQ(outcome, written.ok() ? std::string(row.outcome)
                                    : failed + testing::http_text(503, testing::kUnavailable));
    // Only the written key holds the body; the attempts before it, refused
    // by the service, wrote nothing.
    for (int k = 1; k <= made; ++k) {
      const std::string key = fmt::format("fresh/{}", k);
      EXPECT_EQ(bucket.body(key).has_value(), written.ok() && key == written->key) << key;
    }
  }
}

// Services that keep fewer conditions than moto and the Ceph gateway: some
// store conditional writes whatever the condition (answering 200), some
// answer them 501, and neither keeps a delete's condition, or (Swift's S3
// layer, which answers them 501) keeps it only by a look of its own before a
// plain delete. Every promise of the interface holds on them too, made by
// the store with a look right before a plain write (and said so: Looked).
// Each kind is run as a memory store and as S3Storage on the fault server's
// bucket; Swift's S3 layer as a memory store and itself, through a proxy
// that can hold a look.
enum class Lacking {
  MemoryIgnoring,
  MemoryWithout,
  MemoryAsSwift,
  ServiceIgnoring,
  ServiceWithout,
  Swift
};

std::string lacking_name(const ::testing::TestParamInfo<Lacking>& info) {
  switch (info.param) {
    case Lacking::MemoryIgnoring:
      return "MemoryIgnoring";
    case Lacking::MemoryWithout:
      return "MemoryWithout";
    case Lacking::MemoryAsSwift:
      return "MemoryAsSwift";
    case Lacking::ServiceIgnoring:
      return "ServiceIgnoring";
    case Lacking::ServiceWithout:
      return "ServiceWithout";
    case Lacking::Swift:
      return "Swift";
  }
  return "Unknown";
}

class LackingStoreConformance : public ::testing::TestWithParam<Lacking> {
 protected:
  void SetUp() override {
    if (GetParam() == Lacking::MemoryAsSwift) {
      store_ = std::make_unique<MemoryStore>(swift_behaviour());
      return;
    }
    if (GetParam() == Lacking::Swift) {
      testing::SwiftS3* swift = testing::SwiftS3::shared();
      if (swift == nullptr) GTEST_SKIP() << testing::SwiftS3::unavailable_reason();
      swift_bucket_ = swift->create_bucket();
      proxy_.emplace();
      proxy_->set_handler(
          [this, upstream = swift->endpoint()](const testing::RecordedRequest& r, std::size_t) {
            std::function<void(const testing::RecordedRequest&)> step;
            {
              const std::lock_guard<std::mutex> held(step_mu_);
              step = before_forward_;
            }
            if (step) step(r);
            return testing::forward_request(r, upstream);
          });
      auto storage =
          std::make_unique<S3Storage>(swift_storage(*swift, proxy_->endpoint(), swift_bucket_));
      (void)measure_write_conditions(*storage);
      store_ = std::move(storage);
      return;
    }
    const bool ignoring =
        GetParam() == Lacking::MemoryIgnoring || GetParam() == Lacking::ServiceIgnoring;
    if (GetParam() == Lacking::MemoryIgnoring || GetParam() == Lacking::MemoryWithout) {
      ServiceBehaviour b;
      b.create_only_writes = ignoring ? Condition::Ignored : Condition::NotImplemented;
      b.if_match_writes = ignoring ? Condition::Ignored : Condition::NotImplemented;
      b.delete_conditions = Condition::Ignored;
      store_ = std::make_unique<MemoryStore>(b);
      return;
    }
    bucket_.tag_by_content();
    bucket_.ignore_delete_conditions();
    if (ignoring) {
      bucket_.ignore_write_conditions();
    } else {
      bucket_.refuse_write_conditions();
    }
    auto storage = std::make_unique<S3Storage>(bucket_.storage(testing::answered_options()));
    // A service that stores whatever the condition says is told apart only
    // by the probe a connected handle has made; one that answers 501 teaches
    // the handle by its answers.
    if (ignoring) (void)measure_write_conditions(*storage);
    store_ = std::move(storage);
  }
  const ObjectStore& store() const { return *store_; }
  void put(std::string_view key, std::string_view text) {
    auto written = put_object(store(), key, to_bytes(text), false);
    ASSERT_TRUE(written.ok()) << display(written.error());
  }

  // Holds the next look at `key` (a HEAD) before the store answers it, until
  // the hold's release: on the memory store by its own hold, on the bucket
  // at its server, on Swift at the proxy. Every wait is bounded (10 s).
  struct LookHold {
    std::function<bool()> wait_reached;
    std::function<void()> release;
  };
  LookHold hold_next_look(const std::string& key) {
    if (auto* memory = dynamic_cast<MemoryStore*>(store_.get())) {
      std::shared_ptr<OpHold> held = memory->hold(OpMatch{StoreOp::Head, key});
      return LookHold{[held] { return held->wait_reached(); }, [held] { held->release(); }};
    }
    auto latch = std::make_shared<Latch>();
    if (proxy_) {
      const std::string path = "/" + swift_bucket_ + "/" + key;
      const std::lock_guard<std::mutex> held(step_mu_);
      before_forward_ = [path, latch](const testing::RecordedRequest& r) {
        if (r.method == "HEAD" && r.path == path) latch->arrive_and_wait();
      };
    } else {
      bucket_.set_override([this, key, latch](const testing::RecordedRequest& r) {
        if (r.method == "HEAD" && bucket_.key_of(r) == key) latch->arrive_and_wait();
        return std::optional<testing::FaultResponse>();
      });
    }
    return LookHold{[latch] { return latch->wait_reached(); }, [latch] { latch->release(); }};
  }

  void TearDown() override {
    bucket_.set_override({});
    const std::lock_guard<std::mutex> held(step_mu_);
    before_forward_ = nullptr;
  }

  testing::FakeBucket bucket_;
  std::string swift_bucket_;
  std::mutex step_mu_;
  std::function<void(const testing::RecordedRequest&)> before_forward_;
  // Swift's S3 layer, through a proxy that runs before_forward_ on each
  // request before it forwards it.
  std::optional<testing::FaultServer> proxy_;
  std::unique_ptr<ObjectStore> store_;

 private:
  // The first request to arrive waits for release(); later ones pass.
  struct Latch {
    std::mutex mu;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    void arrive_and_wait() {
      std::unique_lock<std::mutex> held(mu);
      if (reached) return;
      reached = true;
      changed.notify_all();
      changed.wait_for(held, 10s, [this] { return released; });
    }
    bool wait_reached() {
      std::unique_lock<std::mutex> held(mu);
      return changed.wait_for(held, 10s, [this] { return reached; });
    }
    void release() {
      std::lock_guard<std::mutex> held(mu);
      released = true;
      changed.notify_all();
    }
  };
};

TEST_P(LackingStoreConformance, ConditionalWritesAreKeptByALookRightBeforeTheWrite) {
  struct Row {
    const char* what;
    std::function<Result<ConditionalWrite, S3Error>(const ObjectStore&)> write;
    const char* key;       // the key written
    const char* expected;  // "looked" or "conflict"
    const char* then;      // the key's text afterwards
  };
  const std::string v1 = quoted_md5("v1");
  const StillCheck holds_v1 = still_holding("v1");
  const StillCheck holds_v0 = still_holding("v0");
  const Row rows[] = {
      {"create-only on a free key",
       [](const ObjectStore& s) { return put_object_if_absent(s, "free", to_bytes("new")); },
       "free", "looked", "new"},
      {"create-only on a taken key",
       [](const ObjectStore& s) { return put_object_if_absent(s, "m", to_bytes("new")); }, "m",
       "conflict", "v1"},
      {"a required create-only write on a taken key",
       [](const ObjectStore& s) -> Result<ConditionalWrite, S3Error> {
         auto put = put_object(s, "m", to_bytes("new"), true);
         if (!put.ok()) return err(std::move(put).error());
         return ConditionalWrite::Looked;
       },
       "m", "conflict", "v1"},
      {"If-Match with the quoted tag",
       [&](const ObjectStore& s) { return put_object_if_match(s, "m", to_bytes("new"), v1); }, "m",
       "looked", "new"},
      {"If-Match with the bare tag",
       [&](const ObjectStore& s) {
         return put_object_if_match(s, "m", to_bytes("new"), bare_etag(v1));
       },
       "m", "looked", "new"},
      {"If-Match with another tag (the object changed since the read)",
       [](const ObjectStore& s) {
         return put_object_if_match(s, "m", to_bytes("new"), quoted_md5("v0"));
       },
       "m", "conflict", "v1"},
      {"If-Match on a missing key",
       [&](const ObjectStore& s) { return put_object_if_match(s, "missing", to_bytes("new"), v1); },
       "missing", "conflict", "(Object not found: missing)"},
      {"If-Match with no tag",
       [](const ObjectStore& s) { return put_object_if_match(s, "m", to_bytes("new"), ""); }, "m",
       "looked", "new"},
      {"If-Match with a check the object passes",
       [&](const ObjectStore& s) {
         return put_object_if_match(s, "m", to_bytes("new"), v1, nullptr, &holds_v1);
       },
       "m", "looked", "new"},
      {"If-Match with a check the object fails, whatever the tag",
       [&](const ObjectStore& s) {
         return put_object_if_match(s, "m", to_bytes("new"), v1, nullptr, &holds_v0);
       },
       "m", "conflict", "v1"},
      {"If-Match with no tag and a check the object fails",
       [&](const ObjectStore& s) {
         return put_object_if_match(s, "m", to_bytes("new"), "", nullptr, &holds_v0);
       },
       "m", "conflict", "v1"},
      {"If-Match with a check on a missing key",
       [&](const ObjectStore& s) {
         return put_object_if_match(s, "missing", to_bytes("new"), v1, nullptr, &holds_v1);
       },
       "missing", "conflict", "(Object not found: missing)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put("m", "v1");
    ASSERT_TRUE(delete_object(store(), "free").ok());
    EXPECT_EQ(outcome_of(row.write(store())), row.expected);
    EXPECT_EQ(text_of(store(), row.key), row.then);
  }
}

// A conditional write that reaches its look late, after another member wrote
// the key, is refused: the look is made right before the write, on what the
// key holds then.
TEST_P(LackingStoreConformance, AWriteWhoseLookComesAfterAnotherWriteIsRefused) {
  struct Row {
    const char* what;
    const char* before;  // the key's text; null: free
    std::function<Result<ConditionalWrite, S3Error>(const ObjectStore&)> late;
  };
  const Row rows[] = {
      {"create-only, the key taken meanwhile", nullptr,
       [](const ObjectStore& s) { return put_object_if_absent(s, "key", to_bytes("late")); }},
      {"If-Match a tag the object carried before the other write", "v1",
       [](const ObjectStore& s) {
         return put_object_if_match(s, "key", to_bytes("late"), quoted_md5("v1"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(delete_object(store(), "key").ok());
    if (row.before != nullptr) put("key", row.before);
    LookHold look = hold_next_look("key");
    Result<ConditionalWrite, S3Error> outcome = err(S3Error::final_failure("not run"));
    std::thread late([&] { outcome = row.late(store()); });
    ASSERT_TRUE(look.wait_reached());
    put("key", "the other member's");
    look.release();
    late.join();
    EXPECT_EQ(outcome_of(outcome), "conflict");
    EXPECT_EQ(text_of(store(), "key"), "the other member's");
  }
}

// Where neither a delete's condition nor a write If-Match is kept, a release
// deletes only while a look right before finds the tag it names.
TEST_P(LackingStoreConformance, AReleaseLooksAtTheTagRightBeforeTheDelete) {
  struct Row {
    const char* what;
    const char* before;  // null: no object
    const char* read;    // the text whose tag the release names; "": no tag
    const char* expected;
  };
  const Row rows[] = {
      {"the object as read", "held", "held", "released"},
      {"an object changed since the read", "taken over", "held", "changed"},
      {"no object", nullptr, "held", "gone"},
      {"no tag", "held", "", "released"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(delete_object(store(), "lock").ok());
    if (row.before != nullptr) put("lock", row.before);
    const std::string etag = *row.read == '\0' ? "" : quoted_md5(row.read);
    EXPECT_EQ(outcome_of(store().release("lock", etag, to_bytes("released"))), row.expected);
    const bool stays = std::string_view(row.expected) == "changed";
    EXPECT_EQ(text_of(store(), "lock"), stays ? row.before : "(Object not found: lock)");
  }
}

TEST_P(LackingStoreConformance, AnUpdateWritesOnlyOnTheObjectItRead) { run_update_rows(store()); }

TEST_P(LackingStoreConformance, ADeleteWithACheckTakesOnlyTheObjectAsRead) {
  run_checked_delete_rows(store());
}

INSTANTIATE_TEST_SUITE_P(Stores, LackingStoreConformance,
                         ::testing::Values(Lacking::MemoryIgnoring, Lacking::MemoryWithout,
                                           Lacking::MemoryAsSwift, Lacking::ServiceIgnoring,
                                           Lacking::ServiceWithout, Lacking::Swift),
                         lacking_name);

// A service without conditional writes is asked for each kind once: its 501
// is learned, and every later write of that kind is kept by the look alone.
TEST(LackingStore, AServiceThatAnswers501IsAskedForEachConditionOnce) {
  testing::FakeBucket bucket;
  bucket.tag_by_content();
  bucket.refuse_write_conditions();
  const S3Storage storage = bucket.storage(testing::answered_options());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string key = fmt::format("k{}", i);
    EXPECT_EQ(outcome_of(put_object_if_absent(storage, key, to_bytes("v1"))), "looked");
    EXPECT_EQ(outcome_of(put_object_if_match(storage, key, to_bytes("v2"), quoted_md5("v1"))),
              "looked");
    EXPECT_EQ(bucket.body(key), "v2");
  }
  int create_only = 0;
  int if_match = 0;
  for (const testing::RecordedRequest& r : bucket.requests()) {
    if (r.method != "PUT") continue;
    if (!r.header("if-none-match").empty()) ++create_only;
    if (!r.header("if-match").empty()) ++if_match;
  }
  EXPECT_EQ(create_only, 1);
  EXPECT_EQ(if_match, 1);
}

}  // namespace
}  // namespace tavilund
