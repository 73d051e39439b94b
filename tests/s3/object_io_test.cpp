/*
 * Checks the object reads and writes of an S3Storage handle: plain, create-only, If-Match and
 * conditional on a tag, along with their retries and size limits. The moto tests store real
 * objects and read them back. The fault-server tests script or compute each answer, then compare
 * the result with the requests that arrived, the waits recorded and the text on stderr. In most of
 * those tests run_on builds the handle and gathers these three; tests that need the handle itself,
 * its learned quirks or other time limits build their own.
 */
#include "s3/object_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crypto/md5.hpp"
#include "storage_test_util.hpp"
#include "support/read_limit.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::FaultResponse;
using testing::FaultServer;
using testing::RecordedRequest;

// ---------------------------------------------------------------------------
// Against moto: the main paths with real signatures.

class ObjectIoMoto : public ::testing::Test {
 protected:
  // The handle can only be built once the bucket exists, which is why storage_ is an optional
  // filled here instead of a plain member.
  void SetUp() override {
    bucket_ = testing::MotoServer::shared().create_bucket();
    storage_.emplace(testing::moto_storage(bucket_, testing::MotoServer::shared().admin(),
                                           testing::answered_options(&waits_)));
  }
  const S3Storage& storage() const { return *storage_; }

  std::string bucket_;
  // The options of the handle hold a pointer to this recorder, so it is declared before storage_
  // and outlives it.
  testing::WaitRecorder waits_;
  std::optional<S3Storage> storage_;
};

TEST_F(ObjectIoMoto, AWrittenObjectReadsBackByteForByte) {
  Bytes body(70'000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  // moto re-quotes the path before it checks a signature and so refuses
  // correctly signed keys with sub-delimiters, "%" or non-ASCII characters
  // ("+", "=", ":", "&", "ሴ" …); the conformance run against a strict service
  // covers those.
  const std::string keys[] = {".tavilund/manifest.enc", "files/a b", "p//q", "q?r#s~t"};
  for (const std::string& key : keys) {
    auto written = put_object(storage(), key, body, false);
    ASSERT_TRUE(written.ok()) << key << ": " << display(written.error());
    auto read = get_object(storage(), key, kTestReadLimit);
    ASSERT_TRUE(read.ok()) << key << ": " << display(read.error());
    EXPECT_EQ(*read, body) << key;
  }
}

TEST_F(ObjectIoMoto, AnEmptyBodyIsWrittenAndReadAsZeroBytes) {
  ASSERT_TRUE(put_object(storage(), "empty", {}, false).ok());
  auto read = get_object(storage(), "empty", kTestReadLimit);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

TEST_F(ObjectIoMoto, AMissingKeyIsNotFoundAfterOneRequestWithoutWaitOrLine) {
  ::testing::internal::CaptureStderr();
  auto read = get_object(storage(), ".tavilund/locks/abc.lock", kTestReadLimit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display(read.error()), "Object not found: .tavilund/locks/abc.lock");
  // A retried read would have left a wait here, 100 ms for the first one. An empty list therefore
  // shows that the miss was taken as final at once.
  EXPECT_TRUE(waits_.waits().empty());
}

TEST_F(ObjectIoMoto, ACreateOnlyWriteOnAnExistingKeyIsAConflict) {
  ASSERT_TRUE(put_object(storage(), "salt", to_bytes("one"), true).ok());
  auto second = put_object(storage(), "salt", to_bytes("two"), true);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is_conflict());
  // The refused write must also have left the stored bytes alone, which the error by itself would
  // not prove.
  EXPECT_EQ(to_string(*get_object(storage(), "salt", kTestReadLimit)), "one");
  EXPECT_TRUE(waits_.waits().empty());
}

TEST_F(ObjectIoMoto, AConditionalReadSparesAnUnchangedObject) {
  ASSERT_TRUE(put_object(storage(), "m", to_bytes("v1"), false).ok());
  auto first = get_object_if_changed(storage(), "m", std::nullopt, kTestReadLimit);
  ASSERT_TRUE(first.ok()) << display(first.error());
  ASSERT_FALSE(first->not_modified());
  EXPECT_EQ(to_string(first->modified().body), "v1");
  // Kept in a string of its own because the later calls take a string_view of it, and because it
  // has to remain the tag of "v1" after the object is overwritten.
  const std::string etag = first->modified().etag;
  ASSERT_FALSE(etag.empty());

  auto again = get_object_if_changed(storage(), "m", std::string_view(etag), kTestReadLimit);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->not_modified());

  ASSERT_TRUE(put_object(storage(), "m", to_bytes("v2"), false).ok());
  auto changed = get_object_if_changed(storage(), "m", std::string_view(etag), kTestReadLimit);
  ASSERT_TRUE(changed.ok());
  ASSERT_FALSE(changed->not_modified());
  EXPECT_EQ(to_string(changed->modified().body), "v2");
  EXPECT_NE(changed->modified().etag, etag);

  // A tag does not hide a missing object: the outcome is the not-found error and not "not
  // modified", so a caller cannot go on using a copy of something that is gone.
  auto missing = get_object_if_changed(storage(), "gone", std::string_view(etag), kTestReadLimit);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(display(missing.error()), "Object not found: gone");
}

TEST_F(ObjectIoMoto, ConditionalWritesHoldOnlyWhileTheirConditionHolds) {
  auto created = put_object_if_absent(storage(), "m", to_bytes("v1"));
  ASSERT_TRUE(created.ok()) << display(created.error());
  EXPECT_EQ(*created, ConditionalWrite::Written);
  auto again = put_object_if_absent(storage(), "m", to_bytes("v1b"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is_conflict());

  auto head = head_object(storage(), "m");
  ASSERT_TRUE(head.ok());
  auto matched = put_object_if_match(storage(), "m", to_bytes("v2"), head->etag);
  ASSERT_TRUE(matched.ok()) << display(matched.error());
  EXPECT_EQ(*matched, ConditionalWrite::Written);
  // The same tag is used a second time on purpose. It named "v1", and the write just before
  // replaced that with "v2", so the condition no longer holds and "v3" must not be stored.
  auto stale = put_object_if_match(storage(), "m", to_bytes("v3"), head->etag);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().is_conflict());
  EXPECT_EQ(to_string(*get_object(storage(), "m", kTestReadLimit)), "v2");
}

TEST_F(ObjectIoMoto, ThirtyTwoThreadsShareOneHandle) {
  constexpr int kThreads = 32;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value: the loop goes on changing t while the threads run,
    // so a reference would mix up their keys.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 3; ++n) {
        // Each thread writes under its own prefix, such as "t5/2", so a wrong body cannot come
        // from two threads writing the same key. A failed write or read just leaves the counter
        // short of 32 * 3 = 96.
        const std::string key = "t" + std::to_string(t) + "/" + std::to_string(n);
        const Bytes body = to_bytes(key + " body");
        if (!put_object(storage(), key, body, false).ok()) continue;
        const auto got = get_object(storage(), key, kTestReadLimit);
        if (got.ok() && got.value() == body) {
          good.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * 3);
}

TEST(ObjectIoMotoIam, AWriteWithoutPermissionFailsAfterThreeAttempts) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  testing::WaitRecorder waits;
  const S3Storage storage = testing::moto_storage(moto.create_bucket(), moto.read_only(),
                                                  testing::answered_options(&waits));
  ::testing::internal::CaptureStderr();
  auto written = put_object(storage, "k", to_bytes("x"), false);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(testing::failure_text(written.error()), testing::http_text(403, testing::kDenied));
  // Three attempts have two pauses between them, and the second is twice the first.
  EXPECT_EQ(waits.waits(), (std::vector<std::chrono::milliseconds>{100ms, 200ms}));
  // The first retry is silent and only the second prints a line, so a single passing failure
  // leaves stderr empty.
  EXPECT_EQ(lines, "[tavilund] S3 retry 2/3: " + testing::http_text(403, testing::kDenied) + "\n");
}

// ---------------------------------------------------------------------------
// Against the fault server: what no real service does on demand.

struct RunResult {
  std::size_t requests;
  std::vector<std::chrono::milliseconds> waits;
  std::string stderr_text;
};

// Runs `op` on a fault-server handle whose client makes one attempt per call
// (so the requests counted are the whole-object retry's).
template <typename Op>
RunResult run_on(FaultServer& server, Op op, int client_attempts = 1) {
  testing::WaitRecorder rec;
  S3ClientOptions options = testing::answered_options(&rec);
  options.client_max_attempts = client_attempts;
  const S3Storage storage = testing::fault_storage(server, options);
  ::testing::internal::CaptureStderr();
  op(storage);
  return RunResult{server.requests().size(), rec.waits(), ::testing::internal::GetCapturedStderr()};
}

TEST(ObjectIoFaults, ARefusedReadIsTriedThreeTimesWithOneDiagnostic) {
  FaultServer server;
  // The empty list scripts no single answers, so the refusal repeats for as long as requests
  // arrive. In the next test the list holds one 403, which is used up first, and the 200 serves
  // what follows.
  server.script({}, answer(403, "<Error><Code>AccessDenied</Code></Error>"));
  std::string text;
  const RunResult run = run_on(server, [&](const S3Storage& s) {
    auto r = get_object(s, "k", kTestReadLimit);
    ASSERT_FALSE(r.ok());
    text = testing::failure_text(r.error());
  });
  EXPECT_EQ(text, testing::http_text(403, testing::kDenied));
  EXPECT_EQ(run.requests, 3u);
  EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms}));
  EXPECT_EQ(run.stderr_text, "[tavilund] S3 retry 2/3: " + text + "\n");
}

TEST(ObjectIoFaults, AFailureThenASuccessWaitsOnceWithoutADiagnostic) {
  FaultServer server;
  server.script({answer(403)}, answer(200, "body"));
  const RunResult run = run_on(server, [](const S3Storage& s) {
    auto r = get_object(s, "k", kTestReadLimit);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_string(*r), "body");
  });
  EXPECT_EQ(run.requests, 2u);
  EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{100ms}));
  EXPECT_EQ(run.stderr_text, "");
}

TEST(ObjectIoFaults, AReadOfAServerThatNeverAnswersEndsInTheTimeoutText) {
  FaultServer server;
  server.script({}, testing::never_answer());
  testing::WaitRecorder rec;
  const S3Storage storage =
      testing::fault_storage(server, testing::held_answer_options(&rec, 100ms, 150ms));
  ::testing::internal::CaptureStderr();
  auto r = get_object(storage, "k", kTestReadLimit);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  const std::string timeout = "Connection timed out. Check your network and endpoint URL.";
  EXPECT_EQ(testing::failure_text(r.error()), timeout);
  EXPECT_EQ(lines, "[tavilund] S3 retry 2/3: " + timeout + "\n");
  // This handle does not come from run_on, so its client is not held to one attempt per call. The
  // three whole-object attempts are therefore a lower bound and not an exact count.
  EXPECT_GE(server.requests().size(), 3u);
}

TEST(ObjectIoFaults, ABrokenBodyIsRetriedByReadsButNotByTheConditionalRead) {
  FaultServer server;
  // The answer breaks off after 10 of its 1000 bytes, so the status is a success and the failure
  // shows only while the body is being read.
  server.script({}, testing::cut_body(200, std::string(1000, 'x'), 10));
  std::string text;
  const RunResult run = run_on(
      server,
      [&](const S3Storage& s) {
        auto r = get_object(s, "k", kTestReadLimit);
        ASSERT_FALSE(r.ok());
        text = testing::failure_text(r.error());
      },
      3);
  // rfind with position 0 tests for a prefix. The rest of the text is the detail of the broken
  // transfer and is left open.
  EXPECT_EQ(text.rfind("Failed to read response body: body error: ", 0), 0u) << text;
  EXPECT_EQ(run.requests, 3u);  // the client itself does not retry a broken body

  FaultServer second;
  second.script({}, testing::cut_body(200, std::string(1000, 'x'), 10));
  const RunResult once = run_on(second, [&](const S3Storage& s) {
    // The conditional read makes a single attempt and hands the failure to its caller, so there is
    // neither a wait nor a line on stderr.
    auto r = get_object_if_changed(s, "k", std::nullopt, kTestReadLimit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(testing::failure_text(r.error()).rfind("Failed to read response body: ", 0), 0u);
  });
  EXPECT_EQ(once.requests, 1u);
  EXPECT_TRUE(once.waits.empty());
  EXPECT_EQ(once.stderr_text, "");
}

TEST(ObjectIoFaults, WritesMapStatusesToConflictOrFailure) {
  struct Case {
    const char* name;
    bool create_only;
    int status;
    std::size_t requests;
    std::string display;
  };
  // A 412 is final after one request and counts as a conflict even when no condition was sent. A
  // 404 or 409 is retried up to three attempts and ends as a plain failure, so a 409 is not
  // reported as a conflict despite its wording. The escaped bytes in the last text are a dash in
  // UTF-8.
  const Case cases[] = {
      {"create-only on an existing key", true, 412, 1, "Conflict: object already exists"},
      {"plain write answered 412", false, 412, 1, "Conflict: object already exists"},
      {"write to a missing bucket", false, 404, 3,
       "S3 operation failed: " + testing::http_text(404, testing::kNotFound404)},
      {"write answered 409", false, 409, 3,
       "S3 operation failed: HTTP 409 \xE2\x80\x94 Conflict. Another user may be editing this "
       "file."},
  };
  for (const Case& c : cases) {
    FaultServer server;
    server.script({}, answer(c.status));
    const RunResult run = run_on(server, [&](const S3Storage& s) {
      auto r = put_object(s, "k", to_bytes("body"), c.create_only);
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(display(r.error()), c.display) << c.name;
    });
    EXPECT_EQ(run.requests, c.requests) << c.name;
    const auto reqs = server.requests();
    // Only a create-only write may carry the "*" condition; on a plain write it would turn every
    // overwrite into a refusal.
    EXPECT_EQ(reqs.at(0).header("if-none-match"), c.create_only ? "*" : "") << c.name;
    EXPECT_EQ(reqs.at(0).body, "body") << c.name;
  }
}

// A failed attempt may still have stored the object, so a 412 on the next one can be the answer to
// our own write. Reporting that as a conflict would make a caller believe that somebody else holds
// the key. The stored object is therefore compared with the body before the outcome is decided.
TEST(ObjectIoFaults, ACreateOnlyConflictAfterAFailedAttemptChecksWhoseWriteItWas) {
  struct Case {
    const char* name;
    int client_attempts;
    std::string stored;  // what the service holds
    bool md5_tag;        // its tag is the MD5 of its bytes (else an opaque tag)
    bool ok;
  };
  // The body written is "mine". With an MD5 tag, the HEAD settles it: the MD5 of "mine" matches
  // and the write succeeds, that of "theirs" does not and the conflict stands. An opaque tag
  // proves nothing either way, so the bytes are fetched and compared. The outcome must be the same
  // whether the client or the whole-object retry sent the second PUT.
  const Case cases[] = {
      {"our own earlier attempt (whole-object retry)", 1, "mine", true, true},
      {"our own earlier attempt (client retry)", 3, "mine", true, true},
      {"somebody else's object", 1, "theirs", true, false},
      {"somebody else's object (client retry)", 3, "theirs", true, false},
      {"our own, with a tag that is no MD5", 1, "mine", false, true},
      {"somebody else's, with a tag that is no MD5", 1, "theirs", false, false},
  };
  for (const Case& c : cases) {
    FaultServer server;
    const std::string tag =
        "\"" + (c.md5_tag ? md5_hex(to_bytes(c.stored)) : std::string("3f2a-7")) + "\"";
    server.set_handler([&](const RecordedRequest& r, std::size_t index) {
      if (r.method == "HEAD" || r.method == "GET") {
        return answer(200, r.method == "GET" ? c.stored : "", {{"ETag", tag}});
      }
      // The first PUT fails without saying whether it took effect, and the one after it meets an
      // existing object.
      return index == 0 ? answer(503) : answer(412);
    });
    run_on(
        server,
        [&](const S3Storage& s) {
          auto r = put_object(s, "lock", to_bytes("mine"), true);
          EXPECT_EQ(r.ok(), c.ok) << c.name;
          if (!r.ok()) {
            EXPECT_TRUE(r.error().is_conflict()) << c.name;
          }
        },
        c.client_attempts);
    // PUT (503), PUT (412), HEAD; only a tag that is no MD5 needs the bytes.
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), c.md5_tag ? 3u : 4u) << c.name;
    EXPECT_EQ(reqs[2].method, "HEAD") << c.name;
    if (!c.md5_tag) {
      EXPECT_EQ(reqs[3].method, "GET") << c.name;
    }
  }
}

// With no earlier attempt, the object found cannot be our own write, so the conflict is reported
// without the HEAD that would follow a retry.
TEST(ObjectIoFaults, AFirstAttemptConflictIsNeverReadBack) {
  FaultServer server;
  server.script({}, answer(412));
  run_on(server, [](const S3Storage& s) {
    EXPECT_TRUE(put_object(s, "lock", to_bytes("mine"), true).error().is_conflict());
  });
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ObjectIoFaults, ConditionalReadsSendTheTagUnchangedAndNeverAnEmptyOne) {
  struct Case {
    const char* name;
    std::optional<std::string> tag;
    std::string sent;  // the If-None-Match header that arrived ("" when none)
  };
  // The tag goes out exactly as the caller gave it, with quotes neither added nor removed. An
  // empty tag is treated like none, so the read becomes unconditional.
  const Case cases[] = {
      {"a quoted tag", "\"abc\"", "\"abc\""},
      {"a bare tag", "abc", "abc"},
      {"no tag", std::nullopt, ""},
      {"an empty tag", "", ""},
  };
  for (const Case& c : cases) {
    FaultServer server;
    const RunResult run = run_on(server, [&](const S3Storage& s) {
      // The optional string is turned into an optional view by hand. The view points into `cases`,
      // which outlives the call.
      auto r = get_object_if_changed(
          s, "m", c.tag ? std::optional<std::string_view>(*c.tag) : std::nullopt, kTestReadLimit);
      ASSERT_TRUE(r.ok()) << c.name;
    });
    EXPECT_EQ(server.requests().at(0).header("if-none-match"), c.sent) << c.name;
    EXPECT_EQ(run.requests, 1u);
  }
}

TEST(ObjectIoFaults, ConditionalReadOutcomes) {
  FaultServer server;
  // Answers are used up in this order, one per call below. A retry anywhere would take the answer
  // meant for the next call and shift all later outcomes, besides raising the final count above
  // five.
  server.script({answer(304), answer(200, "new", {{"ETag", "\"t2\""}}), answer(200, "no tag"),
                 answer(404), answer(500)});
  run_on(server, [](const S3Storage& s) {
    const auto tag = std::optional<std::string_view>("\"t1\"");
    auto unchanged = get_object_if_changed(s, "m", tag, kTestReadLimit);
    ASSERT_TRUE(unchanged.ok());
    EXPECT_TRUE(unchanged->not_modified());

    auto changed = get_object_if_changed(s, "m", tag, kTestReadLimit);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(to_string(changed->modified().body), "new");
    EXPECT_EQ(changed->modified().etag, "\"t2\"");

    auto untagged = get_object_if_changed(s, "m", tag, kTestReadLimit);
    ASSERT_TRUE(untagged.ok());
    // A missing ETag header is no error and comes back as an empty tag. Passed to a later
    // conditional read, that empty tag sends no condition, so the object is simply read again.
    EXPECT_EQ(untagged->modified().etag, "");

    auto missing = get_object_if_changed(s, "m", tag, kTestReadLimit);
    EXPECT_EQ(display(missing.error()), "Object not found: m");

    auto broken = get_object_if_changed(s, "m", tag, kTestReadLimit);
    EXPECT_EQ(display(broken.error()),
              "S3 operation failed: " + testing::http_text(500, testing::kUnavailable));
  });
  EXPECT_EQ(server.requests().size(), 5u);  // no retries anywhere
}

// Without a condition there is no earlier copy that "not modified" could refer to, so the read
// must not succeed with an empty body. It goes through the normal retries and fails after three
// requests.
TEST(ObjectIoFaults, A304ToAnUnconditionalReadIsAFailure) {
  FaultServer server;
  server.script({}, answer(304));
  run_on(server, [](const S3Storage& s) {
    auto r = get_object(s, "k", kTestReadLimit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        testing::failure_text(r.error()).rfind("HTTP 304 \xE2\x80\x94 unhandled GetObject", 0), 0u)
        << testing::failure_text(r.error());
  });
  EXPECT_EQ(server.requests().size(), 3u);
}

// A service that matches If-Match only against the bare tag, as Ceph RGW does.
FaultResponse bare_tag_service(const RecordedRequest& r, const std::string& current) {
  if (r.method == "HEAD") return answer(200, "", {{"ETag", "\"" + current + "\""}});
  if (r.method == "PUT") return r.header("if-match") == current ? answer(200) : answer(412);
  return answer(400);
}

TEST(ObjectIoFaults, AServiceThatWantsBareIfMatchTagsIsLearnedOncePerHandle) {
  FaultServer server;
  server.set_handler(
      [](const RecordedRequest& r, std::size_t) { return bare_tag_service(r, "abc"); });
  testing::WaitRecorder rec;
  const S3Storage storage = testing::fault_storage(server, testing::answered_options(&rec));
  // The quoted tag is refused with 412, but the HEAD still reports "abc" in quotes, so the object
  // has not changed and only the form of the tag can be at fault. The PUT is repeated with the
  // bare tag, succeeds, and the handle remembers the quirk.
  auto first = put_object_if_match(storage, "m", to_bytes("v2"), "\"abc\"");
  ASSERT_TRUE(first.ok()) << display(first.error());
  EXPECT_EQ(*first, ConditionalWrite::Written);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("if-match"), "\"abc\"");
  EXPECT_EQ(reqs[1].method, "HEAD");
  EXPECT_EQ(reqs[2].header("if-match"), "abc");
  EXPECT_TRUE(storage.client().quirks().has(ServiceQuirks::Quirk::BareIfMatchTag));

  // The handle (and its copies) now send the bare form at once.
  const S3Storage copy = storage;
  ASSERT_TRUE(put_object_if_match(copy, "m", to_bytes("v3"), "\"abc\"").ok());
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].header("if-match"), "abc");
  // The repeat in the other form is not a retry after a failure, so it goes out without a pause.
  EXPECT_TRUE(rec.waits().empty());
}

TEST(ObjectIoFaults, AnIfMatchRefusalForAChangedObjectIsAConflictWithoutSecondTry) {
  FaultServer server;
  // The HEAD now reports the tag "other" where the caller expects "abc", so the refusal is
  // genuine. A second PUT would be pointless, and noting the quirk here would teach the handle
  // something false about the service.
  server.set_handler(
      [](const RecordedRequest& r, std::size_t) { return bare_tag_service(r, "other"); });
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto r = put_object_if_match(storage, "m", to_bytes("v2"), "\"abc\"");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_conflict());
  EXPECT_EQ(server.requests().size(), 2u);  // PUT, HEAD
  EXPECT_FALSE(storage.client().quirks().has(ServiceQuirks::Quirk::BareIfMatchTag));
}

TEST(ObjectIoFaults, ConditionalWritesTellAServiceWithoutThemApart) {
  FaultServer server;
  server.script({}, answer(501, "<Error><Code>NotImplemented</Code></Error>"));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  // Calls service_put directly to see its own result. A 501 is returned as a value and not as an
  // error, after one request, so a caller can tell a service that lacks conditional writes from a
  // write that failed.
  auto absent = storage.service_put("m", to_bytes("x"), PutMode::CreateOnly, {}, false, nullptr);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, ServiceWrite::NotImplemented);
  auto matched = storage.service_put("m", to_bytes("x"), PutMode::IfMatch, "\"t\"", false, nullptr);
  ASSERT_TRUE(matched.ok());
  EXPECT_EQ(*matched, ServiceWrite::NotImplemented);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("if-none-match"), "*");
  EXPECT_EQ(server.requests()[1].header("if-match"), "\"t\"");

  // An empty tag has nothing to match: nothing is sent.
  auto untagged = storage.service_put("m", to_bytes("x"), PutMode::IfMatch, "", false, nullptr);
  ASSERT_TRUE(untagged.ok());
  EXPECT_EQ(*untagged, ServiceWrite::NotImplemented);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ObjectIoFaults, AConditionalWriteConflictAfterAFailedAttemptIsReadBackToo) {
  FaultServer server;
  server.set_handler([](const RecordedRequest& r, std::size_t index) {
    // The first PUT fails with 500 and the next is refused with 412. The stored bytes equal the
    // "v2" being written, so the refusal is put down to our own first attempt and the result is
    // Written.
    if (r.method == "GET") return answer(200, "v2");
    return index == 0 ? answer(500) : answer(412);
  });
  run_on(server, [](const S3Storage& s) {
    auto r = put_object_if_match(s, "m", to_bytes("v2"), "abc");
    ASSERT_TRUE(r.ok()) << display(r.error());
    EXPECT_EQ(*r, ConditionalWrite::Written);
  });
}

// ---------------------------------------------------------------------------
// Size limits: an object larger than its kind allows is refused at once.

// An answer that announces `announced` bytes, sends `sent` of them and then
// falls silent: a reader that kept reading would wait for the rest.
FaultResponse announce_then_stall(std::uint64_t announced, std::size_t sent) {
  FaultResponse r;
  r.mode = FaultResponse::Mode::StallBody;
  r.headers = {{"Content-Length", std::to_string(announced)}};
  r.body = std::string(sent, 'x');
  // The cut lies at the end of the bytes supplied, so all of them are sent before the silence
  // begins.
  r.cut_after = sent;
  return r;
}

// The production limits: a stalled rest of a body is never answered, so a
// read that waited for it would end only at the attempt's limit, with the
// time-out's text; a refused read ends long before that limit.
S3ClientOptions patient_options() { return testing::answered_options(); }

S3Storage patient_storage(const FaultServer& server) {
  return testing::fault_storage(server, patient_options());
}

TEST(ObjectIoLimits, EachKindTakesItsLimitAndRefusesOneByteMoreWithoutRetrying) {
  // These limits are small enough to send bodies of full size. For 64 KiB, 65,536 bytes are
  // accepted and 65,537 refused.
  for (const ReadLimit& limit :
       {kLockReadLimit, kManifestLockReadLimit, kSaltReadLimit, kPassphraseCheckReadLimit}) {
    FaultServer server;
    server.script({answer(200, std::string(limit.max_bytes, 'a'))},
                  answer(200, std::string(limit.max_bytes + 1, 'b')));
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    auto at = get_object(storage, "k", limit);
    ASSERT_TRUE(at.ok()) << limit.kind;
    EXPECT_EQ(at->size(), limit.max_bytes);
    auto past = get_object(storage, "k", limit);
    ASSERT_FALSE(past.ok()) << limit.kind;
    EXPECT_EQ(testing::failure_text(past.error()),
              std::string(limit.kind) + " is larger than the limit of " + std::string(limit.shown));
    // One request for each read: a larger object would be just as large on a second try, so the
    // refusal is not retried.
    EXPECT_EQ(server.requests().size(), 2u) << limit.kind;
  }
}

TEST(ObjectIoLimits, TheLimitsOfEveryKind) {
  struct Case {
    ReadLimit limit;
    std::uint64_t bytes;
    std::string text;
  };
  // The byte count and the text shown are separate fields of a limit, so a change to one has to be
  // carried over to the other. The table pins both, including the 112 bytes that file content may
  // have beyond 104,857,600.
  const Case cases[] = {
      {kLockReadLimit, 65'536, "Lock object is larger than the limit of 64 KiB"},
      {kManifestLockReadLimit, 65'536, "Manifest lock is larger than the limit of 64 KiB"},
      {kHistoryReadLimit, 16'777'216, "Lock history is larger than the limit of 16 MiB"},
      {kSaltReadLimit, 4096, "Salt object is larger than the limit of 4 KiB"},
      {kPassphraseCheckReadLimit, 4096,
       "Passphrase check object is larger than the limit of 4 KiB"},
      {kManifestReadLimit, 268'435'456, "Manifest is larger than the limit of 256 MiB"},
      {kBlobReadLimit, 104'857'600 + 112, "File content is larger than the limit of 100 MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.limit.max_bytes, c.bytes) << c.text;
    const S3Error refusal = too_large_error(c.limit);
    EXPECT_EQ(display(refusal), "S3 operation failed: " + c.text);
    EXPECT_FALSE(refusal.is_retryable());
    // Decided on by its kind: a failure that merely reads the same is not it,
    // and the refusal of one kind is not that of another.
    EXPECT_TRUE(is_too_large(refusal, c.limit));
    EXPECT_FALSE(is_too_large(S3Error::final_failure(c.text), c.limit));
    // Picks a kind that is certain to differ from the one under test. The other fields are copied
    // unchanged, so the comparison can fail only on the kind.
    const StoredObject other = c.limit.object == StoredObject::LockObject
                                   ? StoredObject::ManifestLock
                                   : StoredObject::LockObject;
    EXPECT_FALSE(
        is_too_large(refusal, ReadLimit{other, c.limit.kind, c.limit.max_bytes, c.limit.shown}));
  }
}

TEST(ObjectIoLimits, AnAnnouncedLengthPastTheLimitIsRefusedBeforeTheBodyIsRead) {
  // The blob and the manifest, far too large to send here: the announced
  // length alone ends the read; the stalled body is never waited for.
  for (const ReadLimit& limit : {kBlobReadLimit, kManifestReadLimit, kHistoryReadLimit}) {
    FaultServer server;
    // One byte more than allowed is announced and only 1000 bytes are sent, so the number of bytes
    // received could never trip the limit.
    server.script({}, announce_then_stall(limit.max_bytes + 1, 1000));
    const S3Storage storage = patient_storage(server);
    const auto started = std::chrono::steady_clock::now();
    auto r = get_object(storage, "k", limit);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(testing::failure_text(r.error()),
              std::string(limit.kind) + " is larger than the limit of " + std::string(limit.shown));
    // An attempt that waited for the stalled rest would last at least this long, so the elapsed
    // time shows that the announcement itself ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, patient_options().attempt_timeout)
        << limit.kind;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(ObjectIoLimits, ABodyWithoutALengthIsCutOffAtTheFirstBytePastTheLimit) {
  // Chunked, no length: 70,000 bytes come, then nothing. Reading on would end
  // in the time-out; the reader stops past 64 KiB instead.
  const std::string payload(70'000, 'c');
  FaultResponse r;
  r.mode = FaultResponse::Mode::StallBody;
  r.headers = {{"Transfer-Encoding", "chunked"}};
  // The chunk header is the size in hexadecimal, 11170 for 70,000. The closing chunk of size zero
  // is left out, so the reader is never told that the body has ended.
  r.body = fmt::format("{:x}\r\n{}\r\n", payload.size(), payload);
  r.cut_after = r.body.size();
  FaultServer server;
  server.script({}, r);
  const S3Storage storage = patient_storage(server);
  const auto started = std::chrono::steady_clock::now();
  auto read = get_object(storage, ".tavilund/locks/0123456789ab.lock", kLockReadLimit);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(testing::failure_text(read.error()), "Lock object is larger than the limit of 64 KiB");
  EXPECT_LT(std::chrono::steady_clock::now() - started, patient_options().attempt_timeout);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ObjectIoLimits, TheConditionalReadKeepsItsLimitToo) {
  FaultServer server;
  // The announced length is 268,435,457 bytes, one over the limit, with only ten sent. The
  // conditional read has to check the length before the body, just as the plain read does.
  server.script({}, announce_then_stall(kManifestReadLimit.max_bytes + 1, 10));
  const S3Storage storage = patient_storage(server);
  auto r =
      get_object_if_changed(storage, ".tavilund/manifest.enc", std::nullopt, kManifestReadLimit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::failure_text(r.error()), "Manifest is larger than the limit of 256 MiB");
}

}  // namespace
}  // namespace tavilund
