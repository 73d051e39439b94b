#include "locks/lock_history_store.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures/session_test_util.hpp"

namespace tavilund {
namespace {

using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::MemoryWorkspace;
using testing::RecordedRequest;

const std::string kId = "aaaaaaaaaaa1";

std::string numbered_lines(int from, int to, const char* end = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("l{}{}", i, end);
  return out;
}

TEST(AppendToHistoryText, KeepsTheLastTwoHundredLines) {
  struct Case {
    std::string what, current, expected;
  };
  const Case cases[] = {
      {"empty", "", "new\n"},
      {"199 lines stay byte for byte", numbered_lines(1, 199, "\r\n"),
       numbered_lines(1, 199, "\r\n") + "new\n"},
      {"200 lines drop the oldest", numbered_lines(1, 200), numbered_lines(2, 200) + "new\n"},
      {"trimmed lines end in plain line feeds", numbered_lines(1, 200, "\r\n"),
       numbered_lines(2, 200) + "new\n"},
      {"blank lines count", "\n" + numbered_lines(2, 200), numbered_lines(2, 200) + "new\n"},
      {"a last line without its line feed stays a line of its own", "old", "old\nnew\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(append_to_history_text(c.current, "new"), c.expected) << c.what;
  }
}

TEST(HistoryFailureText, NamesTheWriterTheFileAndTheStorageError) {
  const auto e = S3Error::operation_failed("boom");
  EXPECT_EQ(history_failure_text(HistoryWriter::Checkout, kId, e),
            "Failed to record lock history for aaaaaaaaaaa1: S3 operation failed: boom");
  EXPECT_EQ(history_failure_text(HistoryWriter::Checkin, kId, e),
            "Failed to record unlock history for aaaaaaaaaaa1: S3 operation failed: boom");
  EXPECT_EQ(history_failure_text(HistoryWriter::CancelCheckout, kId, e),
            "Failed to record cancel-checkout history for aaaaaaaaaaa1: S3 operation failed: boom");
  EXPECT_EQ(history_failure_text(HistoryWriter::ForceUnlock, kId, e),
            "Failed to record force-unlock history for aaaaaaaaaaa1: S3 operation failed: boom");
}

class LockHistory : public ::testing::Test {
 protected:
  LockHistoryEntry unlock(UtcTime at) {
    LockHistoryEntry e;
    e.file_id = kId;
    e.action = HistoryAction::Unlocked;
    e.by = "Ann";
    e.at = at;
    return e;
  }
  std::optional<std::string> stored() { return testing::get_text(ann_->storage(), key_); }

  MemoryWorkspace ws_;
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
  const std::string key_ = history_key(kId);
};

TEST_F(LockHistory, TheFirstAppendCreatesTheObjectWithTheLineAlone) {
  ASSERT_TRUE(append_history_line(ann_->storage(), key_, "{\"a\":1}").ok());
  EXPECT_EQ(stored(), "{\"a\":1}\n");
  ASSERT_TRUE(append_history_line(ann_->storage(), key_, "{\"b\":2}").ok());
  EXPECT_EQ(stored(), "{\"a\":1}\n{\"b\":2}\n");
}

// Without the condition, two members that read the same text would each
// write it back with only their own line. With it, no line that was reported
// written is missing afterwards.
TEST_F(LockHistory, ConcurrentAppendsLoseNoLineThatWasWritten) {
  constexpr int kWriters = 3;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> written(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string line = fmt::format("w{}-{}", w, i);
        if (append_history_line(ws_.store(), key_, line).ok())
          written[static_cast<std::size_t>(w)].push_back(line);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto text = stored();
  ASSERT_TRUE(text.has_value());
  std::size_t successes = 0;
  for (const auto& lines : written) {
    successes += lines.size();
    for (const auto& line : lines) EXPECT_NE(text->find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_GT(successes, 0u);
  EXPECT_EQ(split_history_lines(*text).size(), successes);
}

// The same race, step by step: Ann has read the history and her write is
// held until Bo has appended; her write then finds the object changed, and
// she appends to what Bo left.
TEST_F(LockHistory, AnAppendThatMeetsAnotherWriterReadsAgainAndKeepsBothLines) {
  ASSERT_TRUE(append_history_line(ws_.store(), key_, "first").ok());
  auto held = ws_.store().hold(OpMatch{StoreOp::Put, key_});
  auto anns =
      std::async(std::launch::async, [&] { return append_history_line(ws_.store(), key_, "ann"); });
  ASSERT_TRUE(held->wait_reached());
  ASSERT_TRUE(append_history_line(ws_.store(), key_, "bo").ok());
  held->release();
  ASSERT_TRUE(anns.get().ok());
  EXPECT_EQ(stored(), "first\nbo\nann\n");
  EXPECT_EQ(ws_.store().count(StoreOp::Put, key_), 4u);  // Ann's refused write and her second
}

// On a store that checks no write (every conditional write answered 501),
// an append is kept by a look right before a plain write: Bo, whose look came
// before Ann's write, writes the text he read with his line right after it.
// Ann's read after her write shows her line gone, and she appends it again.
TEST(LockHistoryUnchecked, AnAppendWrittenOverRightAfterIsMadeAgainKeepingBothLines) {
  ServiceBehaviour unchecked;
  unchecked.create_only_writes = Condition::NotImplemented;
  unchecked.if_match_writes = Condition::NotImplemented;
  MemoryWorkspace ws(unchecked);
  const std::string key = history_key(kId);
  ASSERT_TRUE(append_history_line(ws.store(), key, "first").ok());
  ASSERT_TRUE(append_history_line(ws.store(), key, "second").ok());  // learns the If-Match 501
  ws.store().at(OpMatch{StoreOp::Put, key}, OpWhen::After,
                [&] { testing::put_text(ws.store(), key, "first\nsecond\nbo\n"); });
  ASSERT_TRUE(append_history_line(ws.store(), key, "ann").ok());
  EXPECT_EQ(testing::get_text(ws.store(), key), "first\nsecond\nbo\nann\n");
}

// An append made on a read taken ahead (beside a writer's other requests)
// that another member's append has passed since: the condition refuses it,
// and the append reads again and keeps both lines. Where the service keeps
// no write condition, the plain write goes right after a read of its own, so
// the read taken ahead loses nothing either.
TEST_F(LockHistory, AnAppendOnAReadTakenAheadKeepsALineWrittenSince) {
  for (const Condition if_match : {Condition::Kept, Condition::NotImplemented}) {
    SCOPED_TRACE(if_match == Condition::Kept ? "If-Match kept" : "no conditional writes");
    ServiceBehaviour behaviour;
    behaviour.if_match_writes = if_match;
    behaviour.create_only_writes = if_match;
    MemoryWorkspace ws{behaviour};
    ASSERT_TRUE(append_history_line(ws.store(), key_, "first").ok());
    const HistoryReadAhead ahead = read_history_ahead(ws.store(), kId);
    ASSERT_TRUE(ahead.answered);
    EXPECT_EQ(ahead.text, "first\n");
    ASSERT_TRUE(append_history_line(ws.store(), key_, "bo").ok());
    ASSERT_TRUE(append_history_line(ws.store(), key_, "ann", ahead).ok());
    EXPECT_EQ(testing::get_text(ws.store(), key_), "first\nbo\nann\n");
  }
  // An identifier that names no key reads nothing.
  EXPECT_FALSE(read_history_ahead(ws_.store(), "not-an-id").answered);
}

TEST_F(LockHistory, AHistoryThatIsNotUtf8IsNeitherAppendedToNorRead) {
  testing::put_text(ann_->storage(), key_, "ok\n\xff\n");
  auto appended = append_history_line(ann_->storage(), key_, "new");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(display(appended.error()),
            "S3 operation failed: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(stored(), "ok\n\xff\n");

  auto read = get_file_history(ann_->view(), kId);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(display(read.error()), "invalid utf-8 sequence of 1 bytes from index 3");
}

TEST_F(LockHistory, RecordedEntriesReadBackOldestFirstSkippingWhatDoesNotRead) {
  record_lock_history(ann_->storage(), unlock(UtcTime{1'700'000'000, 0}), HistoryWriter::Checkin);
  auto text = *stored();
  text += "   \n{\"file_id\":\"x\"} trailing\nnot json\r\n";
  testing::put_text(ann_->storage(), key_, text);
  LockHistoryEntry forced = unlock(UtcTime{1'700'000'001, 0});
  forced.action = HistoryAction::ForceUnlocked;
  forced.reason = "";
  record_lock_history(ann_->storage(), forced, HistoryWriter::ForceUnlock);

  auto read = get_file_history(ann_->view(), kId);
  ASSERT_TRUE(read.ok()) << display(read.error());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], unlock(UtcTime{1'700'000'000, 0}));
  EXPECT_EQ((*read)[1], forced);
  EXPECT_EQ(history_entries_json(read.value()),
            "[{\"file_id\":\"aaaaaaaaaaa1\",\"action\":\"unlocked\",\"by\":\"Ann\","
            "\"at\":\"2023-11-14T22:13:20Z\"},{\"file_id\":\"aaaaaaaaaaa1\",\"action\":"
            "\"force_unlocked\",\"by\":\"Ann\",\"at\":\"2023-11-14T22:13:21Z\",\"reason\":\"\"}]");
}

TEST_F(LockHistory, NoHistoryIsAnEmptyListAndABadIdentifierIsNotFound) {
  auto none = get_file_history(ann_->view(), kId);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(history_entries_json(none.value()), "[]");
  auto bad = get_file_history(ann_->view(), "../secret");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(display(bad.error()), "File not found: ../secret");
}

TEST(LockHistoryFault, AFailedAppendIsLoggedByItsWriterAndNeverFails) {
  FakeBucket bucket;
  bucket.set_override([](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "PUT") return testing::access_denied();
    return std::nullopt;
  });
  const S3Storage storage = bucket.storage();
  LockHistoryEntry e;
  e.file_id = kId;
  e.action = HistoryAction::Unlocked;
  e.by = "Ann";
  ::testing::internal::CaptureStderr();
  record_lock_history(storage, e, HistoryWriter::CancelCheckout);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tavilund] Failed to record cancel-checkout history for aaaaaaaaaaa1: "
                     "S3 operation failed: HTTP 403"),
            std::string::npos)
      << log;
}

TEST(LockHistoryFault, AnObjectThatKeepsChangingGivesUpAfterFourWrites) {
  FakeBucket bucket;
  bucket.put(history_key(kId), "old\n");
  int reads = 0;
  bucket.set_override([&](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "GET") ++reads;
    if (r.method == "PUT") {
      FaultResponse f;
      f.status = 412;
      f.body = "<Error><Code>PreconditionFailed</Code><Message>m</Message></Error>";
      return f;
    }
    return std::nullopt;
  });
  // The pauses between the steps are the storage layer's, taken as its
  // options say.
  std::vector<std::chrono::milliseconds> pauses;
  S3ClientOptions options = testing::sync_test_options();
  options.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  auto appended = append_history_line(bucket.storage(options), history_key(kId), "new");
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(display(appended.error()),
            "S3 operation failed: " + std::string(kHistoryKeptChangingText));
  EXPECT_EQ(reads, kHistoryAppendAttempts);
  ASSERT_EQ(pauses.size(), static_cast<std::size_t>(kHistoryAppendAttempts - 1));
  for (const auto p : pauses) {
    EXPECT_GE(p, std::chrono::milliseconds(10));
    EXPECT_LE(p, std::chrono::milliseconds(41));
  }
  for (const auto& r : bucket.requests()) {
    if (r.method == "PUT") {
      EXPECT_FALSE(r.header("if-match").empty());
    }
  }
}

TEST(LockHistoryFault, AServiceWithoutConditionalWritesGetsAPlainWrite) {
  FakeBucket bucket;
  bucket.set_override([](const RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method == "PUT" && !r.header("if-none-match").empty()) {
      FaultResponse f;
      f.status = 501;
      f.body = "<Error><Code>NotImplemented</Code><Message>m</Message></Error>";
      return f;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(append_history_line(bucket.storage(), history_key(kId), "new").ok());
  EXPECT_EQ(bucket.body(history_key(kId)), "new\n");
}

}  // namespace
}  // namespace tavilund
