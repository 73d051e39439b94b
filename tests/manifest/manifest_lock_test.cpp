#include "manifest/manifest_lock.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "fixtures/session_test_util.hpp"

namespace tavilund {
namespace {

using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::MemoryWorkspace;
using testing::RecordedRequest;

const std::string kLockKey(kManifestLockKey);

std::string token_in(const std::string& body) {
  return nlohmann::json::parse(body).at("token").get<std::string>();
}

TEST(ManifestLockBody, IsCompactWithTheOffsetFormOfTheTime) {
  EXPECT_EQ(manifest_lock_body(UtcTime{1'741'079'707, 250'000'000}, "Ann \"A\"", "tok"),
            "{\"locked_at\":\"2025-03-04T09:15:07.250+00:00\",\"locked_by\":\"Ann \\\"A\\\"\","
            "\"token\":\"tok\"}");
}

class ManifestLockMemory : public ::testing::Test {
 protected:
  // Bo's lock, written `age_seconds` ago by the store's clock (the store's
  // clock moves on by that much); its body's time is his clock's, `skew`
  // seconds off the store's.
  void put_lock_aged(std::int64_t age_seconds, const std::string& token = "their-token",
                     std::int64_t skew = 0) {
    const UtcTime written = ws_.store_clock().now();
    testing::put_text(ann_->storage(), kLockKey,
                      manifest_lock_body(UtcTime{written.seconds + skew, 0}, "Bo", token));
    ws_.store_clock().advance(Duration::from_seconds(age_seconds));
    ann_->clock().set(ws_.store_clock().now());
  }
  std::optional<std::string> stored() const { return testing::get_text(ann_->storage(), kLockKey); }

  MemoryWorkspace ws_;
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
};

TEST_F(ManifestLockMemory, AFreeLockIsTakenWithTheMembersTokenAndReleasedByIt) {
  auto token = acquire_manifest_lock(ann_->view());
  ASSERT_TRUE(token.ok()) << display(token.error());
  EXPECT_EQ(token->size(), 36u);
  ASSERT_TRUE(stored().has_value());
  const auto body = nlohmann::json::parse(*stored());
  EXPECT_EQ(body.at("token"), *token);
  EXPECT_EQ(body.at("locked_by"), "Ann");
  EXPECT_EQ(body.at("locked_at"), "2025-03-04T09:15:07+00:00");

  release_manifest_lock(ann_->view(), *token);
  EXPECT_FALSE(stored().has_value());
}

// Left behind: nobody wrote it again. Ann, who saw it, takes it over once
// she has seen it unchanged for more than 30 s on her own clock, whatever the
// store's dates say.
TEST_F(ManifestLockMemory, ALockSeenUnchangedForMoreThanThirtySecondsIsTakenOver) {
  put_lock_aged(0);
  auto refused = acquire_manifest_lock(ann_->view());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(display(refused.error()),
            "Another user is updating the workspace. Please try again in a moment.");
  ann_->clock().advance(Duration::from_seconds(30));
  EXPECT_FALSE(manifest_lock_is_stale(ann_->view()));
  EXPECT_FALSE(acquire_manifest_lock(ann_->view()).ok());
  EXPECT_EQ(token_in(*stored()), "their-token");

  ann_->clock().advance(Duration{0, 1});
  auto taken = acquire_manifest_lock(ann_->view());
  ASSERT_TRUE(taken.ok()) << display(taken.error());
  EXPECT_EQ(token_in(*stored()), *taken);
}

// A holder writes the lock again every 10 s, so however long Ann watches, she
// never sees one write of it for 30 s.
TEST_F(ManifestLockMemory, ALockItsHolderKeepsWritingIsNeverStale) {
  for (int refresh = 0; refresh < 12; ++refresh) {
    testing::put_text(ann_->storage(), kLockKey,
                      manifest_lock_body(ann_->clock().now(), "Bo", "their-token"));
    EXPECT_FALSE(manifest_lock_is_stale(ann_->view())) << refresh;
    ann_->clock().advance(Duration::from_seconds(10));
    EXPECT_FALSE(manifest_lock_is_stale(ann_->view())) << refresh;
  }
  EXPECT_EQ(token_in(*stored()), "their-token");
}

// By the store's dates alone (a lock Ann sees for the first time), a lock is
// stale only when they put it more than 30 s and an hour in the past: no
// clock minutes off, a member's or a store's, makes a live lock look stale.
TEST_F(ManifestLockMemory, ByTheStoresDatesALockIsStaleAnHourPastItsAge) {
  put_lock_aged(30 + 3600);
  EXPECT_FALSE(manifest_lock_is_stale(ann_->view()));
  put_lock_aged(30 + 3600 + 1);
  EXPECT_TRUE(manifest_lock_is_stale(ann_->view()));
  // A store answering ten minutes after the date it gave the write, Ann's
  // clock an hour ahead, Bo's an hour behind: a live lock all the same.
  put_lock_aged(600, "their-token", -3600);
  ann_->clock().advance(Duration::from_seconds(3600));
  EXPECT_FALSE(manifest_lock_is_stale(ann_->view()));
  EXPECT_FALSE(acquire_manifest_lock(ann_->view()).ok());
}

TEST_F(ManifestLockMemory, AnUnreadableLockBodyIsStaleAndTakenOverAtOnce) {
  const std::string bodies[] = {
      "not json",
      "[1,2]",
      "{\"locked_by\":\"Bo\"}",
      "{\"locked_at\":5}",
      "{\"locked_at\":\"yesterday\"}",
  };
  for (const auto& body : bodies) {
    testing::put_text(ann_->storage(), kLockKey, body);
    EXPECT_TRUE(manifest_lock_is_stale(ann_->view())) << body;
    auto taken = acquire_manifest_lock(ann_->view());
    ASSERT_TRUE(taken.ok()) << body << ": " << display(taken.error());
    EXPECT_EQ(token_in(*stored()), *taken) << body;
  }
}

TEST_F(ManifestLockMemory, AReleaseWithAnotherTokenLeavesTheOtherMembersLock) {
  auto mine = acquire_manifest_lock(ann_->view());
  ASSERT_TRUE(mine.ok());
  // Bo takes the lock over once it has gone stale.
  auto bo = ws_.member("Bo");
  ws_.store_clock().advance(testing::kManifestLockLeftBehind);
  auto theirs = acquire_manifest_lock(bo->view());
  ASSERT_TRUE(theirs.ok()) << display(theirs.error());

  release_manifest_lock(ann_->view(), *mine);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(token_in(*stored()), *theirs);
}

// Cy acquires the lock between Ann's look at it and her next write of it.
// Whatever Ann found, the lock stays Cy's: Bo's lock released meanwhile
// (Ann writes create-only again) or a stale lock both took over (Ann's write
// finds another lock than the one she judged).
TEST_F(ManifestLockMemory, AMemberWhoTakesTheLockBetweenALookAndAWriteKeepsIt) {
  struct Case {
    const char* what;
    bool stale;  // else Bo holds a fresh lock and releases it at Ann's look
    std::string_view text;
  };
  const Case cases[] = {
      {"a lock released while looked at", false, kWorkspaceBusyText},
      {"one stale lock taken over by two", true, kWorkspaceGrabbedText},
  };
  auto bo = ws_.member("Bo");
  auto cy = ws_.member("Cy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> bos;
    if (c.stale) {
      put_lock_aged(testing::kManifestLockLeftBehind.seconds);
    } else {
      auto t = acquire_manifest_lock(bo->view());
      ASSERT_TRUE(t.ok());
      bos = *t;
    }
    std::optional<std::string> cys;
    ws_.store().at({StoreOp::Get, kLockKey}, OpWhen::Before, [&] {
      if (bos) release_manifest_lock(bo->view(), *bos);
      ws_.store().at({StoreOp::Put, kLockKey}, OpWhen::Before, [&] {
        if (auto t = acquire_manifest_lock(cy->view()); t.ok()) cys = *t;
      });
    });

    auto anns = acquire_manifest_lock(ann_->view());
    ASSERT_TRUE(cys.has_value());
    ASSERT_FALSE(anns.ok());
    EXPECT_EQ(display(anns.error()), c.text);
    EXPECT_EQ(token_in(*stored()), *cys);
    release_manifest_lock(cy->view(), *cys);
  }
}

// A failed read tells nothing of the lock's age: Bo's live lock stays his.
TEST_F(ManifestLockMemory, ALockThatCouldNotBeLookedAtIsNotTakenOver) {
  struct Case {
    const char* what;
    std::vector<StoreOp> failing;
    std::string text;
  };
  const Case cases[] = {
      {"its read fails", {StoreOp::Get}, std::string(kWorkspaceBusyText)},
      {"the probe after a failed create-only write fails",
       {StoreOp::Put, StoreOp::Head},
       "S3 error: S3 operation failed: HTTP 503"},
  };
  auto bo = ws_.member("Bo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bos = acquire_manifest_lock(bo->view());
    ASSERT_TRUE(bos.ok()) << display(bos.error());
    for (StoreOp op : c.failing) {
      ws_.store().fail_next({op, kLockKey}, S3Error::operation_failed("HTTP 503"));
    }
    auto anns = acquire_manifest_lock(ann_->view());
    ASSERT_FALSE(anns.ok());
    EXPECT_EQ(display(anns.error()), c.text);
    EXPECT_EQ(token_in(*stored()), *bos);
    release_manifest_lock(bo->view(), *bos);
  }
  ws_.store().fail_next({StoreOp::Get, kLockKey}, S3Error::operation_failed("HTTP 503"));
  EXPECT_FALSE(manifest_lock_is_stale(ann_->view()));
}

TEST_F(ManifestLockMemory, ReleasingAGoneLockDoesNothing) {
  release_manifest_lock(ann_->view(), "whatever");
  EXPECT_FALSE(stored().has_value());
}

TEST_F(ManifestLockMemory, VerificationNamesWhatTheReadBackFound) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"{\"token\":\"other\"}",
       "Another user grabbed the workspace at the same moment. Please try again."},
      {"{\"locked_at\":\"2025-03-04T09:15:07+00:00\"}",
       "Another user grabbed the workspace at the same moment. Please try again."},
      {"{\"token\":7}", "Another user grabbed the workspace at the same moment. Please try again."},
      {"\"mine\"", "Another user grabbed the workspace at the same moment. Please try again."},
      {"{\"token\":", "manifest lock body malformed: EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) {
    testing::put_text(ann_->storage(), kLockKey, c.body);
    auto verified = verify_manifest_lock(ann_->view(), "mine");
    ASSERT_FALSE(verified.ok()) << c.body;
    EXPECT_EQ(display(verified.error()), c.text) << c.body;
  }
  testing::put_text(ann_->storage(), kLockKey, "{\"token\":\"mine\",\"extra\":[1]}");
  EXPECT_TRUE(verify_manifest_lock(ann_->view(), "mine").ok());
}

TEST_F(ManifestLockMemory, AVanishedLockIsReportedAfterThreeReads) {
  auto verified = verify_manifest_lock(ann_->view(), "mine");
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(display(verified.error()), "manifest lock vanished after write \u2014 retrying");
}

// A store that checks no write (it answers every conditional write with
// 501): the lock is written after a look, and another member whose look came
// before that write may write his right after it. Ann holds the lock only
// while no read of her three, 100 ms apart, shows his.
TEST(ManifestLockUnchecked, ALockIsTakenOnlyWhenNoReadOfThreeShowsAnothers) {
  ServiceBehaviour unchecked;
  unchecked.create_only_writes = Condition::NotImplemented;
  unchecked.if_match_writes = Condition::NotImplemented;
  struct Row {
    int lands_before_read;  // Bo's lock lands right before this read of Ann's (4: after all)
    bool taken;
  };
  for (const Row row : {Row{1, false}, Row{2, false}, Row{3, false}, Row{4, true}}) {
    SCOPED_TRACE(row.lands_before_read);
    MemoryWorkspace ws(unchecked);
    auto ann = ws.member("Ann");
    int reads = 0;
    ws.store().at_each(OpMatch{StoreOp::Get, kLockKey}, OpWhen::Before, [&] {
      if (++reads == row.lands_before_read) {
        testing::put_text(ws.store(), kLockKey,
                          manifest_lock_body(ann->clock().now(), "Bo", "their-token"));
      }
    });
    auto taken = acquire_manifest_lock(ann->view());
    EXPECT_EQ(reads, row.taken ? 3 : row.lands_before_read);
    EXPECT_EQ(taken.ok(), row.taken);
    if (!taken.ok()) {
      EXPECT_EQ(display(taken.error()), kWorkspaceGrabbedText);
      // Nothing of his is touched.
      EXPECT_EQ(token_in(*testing::get_text(ws.store(), kLockKey)), "their-token");
    }
  }
}

// The same lock, gone at one of the reads (a release or a delete of another
// member landed on it): not taken, and the text says it vanished.
TEST(ManifestLockUnchecked, ALockGoneAtAReadIsNotTaken) {
  ServiceBehaviour unchecked;
  unchecked.create_only_writes = Condition::NotImplemented;
  unchecked.if_match_writes = Condition::NotImplemented;
  MemoryWorkspace ws(unchecked);
  auto ann = ws.member("Ann");
  int reads = 0;
  ws.store().at_each(OpMatch{StoreOp::Get, kLockKey}, OpWhen::Before, [&] {
    if (++reads == 2) (void)delete_object(ws.store(), kLockKey);
  });
  auto taken = acquire_manifest_lock(ann->view());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(display(taken.error()), kManifestLockVanishedText);
}

// Paths no real service gives on demand.
class ManifestLockFault : public ::testing::Test {
 protected:
  static bool is_create_only_lock_put(const RecordedRequest& r, const FakeBucket& b) {
    return r.method == "PUT" && b.key_of(r) == kLockKey && r.header("if-none-match") == "*";
  }
  static FaultResponse status(int code) {
    return testing::answer(code, "<Error><Code>InternalError</Code><Message>m</Message></Error>");
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (auto& r : bucket_.requests()) n += r.method == method && bucket_.key_of(r) == kLockKey;
    return n;
  }

  FakeBucket bucket_;
  MasterKey key_ = MasterKey::generate();
  Member ann_{bucket_.storage(), key_, "Ann"};
};

TEST_F(ManifestLockFault, ACreateOnlyWriteThatSucceedsIsNotReadBack) {
  ASSERT_TRUE(acquire_manifest_lock(ann_.view()).ok());
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(count("GET"), 0u);
}

TEST_F(ManifestLockFault, AFailedCreateOnlyWriteProbesAndWritesPlainlyWhenNoLockIsThere) {
  bucket_.set_override([this](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (is_create_only_lock_put(r, bucket_)) return status(500);
    return std::nullopt;
  });
  auto token = acquire_manifest_lock(ann_.view());
  ASSERT_TRUE(token.ok()) << display(token.error());
  EXPECT_EQ(count("HEAD"), 1u);
  EXPECT_EQ(token_in(*bucket_.body(kLockKey)), *token);
}

TEST_F(ManifestLockFault, AFailedCreateOnlyWriteMeetingAFreshLockIsRefused) {
  bucket_.put(kLockKey, manifest_lock_body(testing::seconds_from_now(-5), "Bo", "theirs"));
  bucket_.set_override([this](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (is_create_only_lock_put(r, bucket_)) return status(500);
    return std::nullopt;
  });
  auto token = acquire_manifest_lock(ann_.view());
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(display(token.error()),
            "Another user is updating the workspace. Please try again in a moment.");
  EXPECT_EQ(token_in(*bucket_.body(kLockKey)), "theirs");
}

TEST_F(ManifestLockFault, AFailedOverwriteIsTheWritesStorageError) {
  bucket_.put(kLockKey, "garbage");
  bucket_.set_override([this](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "PUT" && bucket_.key_of(r) == kLockKey && r.header("if-none-match").empty())
      return testing::access_denied();
    return std::nullopt;
  });
  auto token = acquire_manifest_lock(ann_.view());
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(display(token.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
      << display(token.error());
}

TEST_F(ManifestLockFault, AReadBackThatKeepsFailingNamesTheLastStorageError) {
  bucket_.set_override([this](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "GET" && bucket_.key_of(r) == kLockKey) return testing::access_denied();
    return std::nullopt;
  });
  auto verified = verify_manifest_lock(ann_.view(), "mine");
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(display(verified.error())
                .rfind("manifest lock read transient error: S3 operation failed: HTTP 403", 0),
            0u)
      << display(verified.error());
}

}  // namespace
}  // namespace tavilund
