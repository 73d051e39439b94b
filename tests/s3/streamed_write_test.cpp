// Writes whose body is made as it is sent (s3/body_source.hpp), at the fault
// server: every attempt sends a fresh pass whole, with its length; a pass
// that fails is abandoned before its last byte and never tried again, by
// neither retry; a payload to be signed is read whole first; and a write
// whose answer was lost is found done only where the object is one the
// source vouches for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/sha256.hpp"
#include "fixtures/scripted_body.hpp"
#include "s3/object_store.hpp"
#include "storage_test_util.hpp"

namespace tavilund {
namespace {

using testing::answer;
using testing::FaultServer;
using testing::RecordedRequest;
using testing::ScriptedBody;

constexpr std::size_t kSize = 100'000;
constexpr std::size_t kLead = 16;

// Pass n: kSize bytes that tell the pass apart from every other one.
Bytes pass_bytes(int n) {
  Bytes b(kSize);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(n)) & 0xff);
  b[0] = static_cast<std::uint8_t>(n);
  return b;
}

std::string text(const Bytes& b) { return to_string(b); }

TEST(StreamedWrite, EveryAttemptSendsAFreshPassWholeWithItsLength) {
  FaultServer server;
  server.script({answer(503), answer(500)}, answer(200, "", {{"ETag", "\"t\""}}));
  testing::WaitRecorder waits;
  const S3Storage storage = testing::fault_storage(server, testing::answered_options(&waits));
  const ScriptedBody body(kSize, pass_bytes, kLead);

  WriteReceipt receipt;
  auto written = put_object(storage, "k", PutBody(body), false, &receipt);
  ASSERT_TRUE(written.ok()) << display(written.error());
  EXPECT_EQ(receipt.etag, "\"t\"");
  EXPECT_EQ(body.passes(), 3);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "PUT");
    EXPECT_EQ(reqs[i].header("content-length"), std::to_string(kSize));
    EXPECT_EQ(reqs[i].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(reqs[i].body, text(pass_bytes(static_cast<int>(i) + 1)));
  }
}

// Wherever the pass fails, nothing reaches the service whole (the fault
// server takes a request only once its body is complete), and no retry,
// the client's or the whole-object one, opens another pass.
TEST(StreamedWrite, APassThatFailsIsAbandonedShortOfItsLengthAndNotTriedAgain) {
  for (const bool create_only : {false, true}) {
    for (const std::uint64_t after :
         {std::uint64_t{0}, std::uint64_t{kSize / 2}, std::uint64_t{kSize - 16}}) {
      SCOPED_TRACE(std::to_string(after) + (create_only ? ", create-only" : ""));
      FaultServer server;
      server.script({}, answer(200));
      testing::WaitRecorder waits;
      const S3Storage storage = testing::fault_storage(server, testing::answered_options(&waits));
      ScriptedBody body(kSize, pass_bytes, kLead);
      body.fail_pass(1, after);

      const S3Error written = create_only
                                  ? put_object_if_absent(storage, "k", PutBody(body)).error()
                                  : put_object(storage, "k", PutBody(body), false).error();
      EXPECT_TRUE(written.is_operation_failed());
      EXPECT_FALSE(written.is_retryable());
      EXPECT_EQ(body.passes(), 1);
      // The service saw no whole request, and nothing was waited for.
      EXPECT_TRUE(server.requests().empty());
      EXPECT_TRUE(waits.waits().empty());
      // The next write takes a pass that does not fail.
      EXPECT_TRUE(put_object(storage, "k", PutBody(body), false).ok());
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].body, text(pass_bytes(2)));
    }
  }
}

TEST(StreamedWrite, APayloadToBeSignedIsReadWholeFirstAndCarriesItsHash) {
  FaultServer server;
  server.script({}, answer(200));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  storage.client().quirks().learn(ServiceQuirks::Quirk::SignedPayloads);
  ScriptedBody body(kSize, pass_bytes, kLead);
  body.fail_pass(2, kSize - 1);

  ASSERT_TRUE(put_object(storage, "k", PutBody(body), false).ok());
  // A pass that fails while it is read whole sends nothing at all.
  EXPECT_FALSE(put_object(storage, "k", PutBody(body), false).ok());
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("x-amz-content-sha256"), sha256_hex(ByteView(pass_bytes(1))));
  EXPECT_EQ(reqs[0].body, text(pass_bytes(1)));
}

// An attempt whose answer is lost (503 here) and a retry refused because an
// object is there: done when the object's first bytes are those of a whole
// pass of this body (the earlier attempt stored it), else the conflict.
TEST(StreamedWrite, AConflictAfterALostAnswerIsDoneOnlyForAnObjectTheSourceVouchesFor) {
  struct Case {
    const char* name;
    Bytes stored;
    std::optional<std::uint64_t> stored_size;  // none: the answer tells no length
    bool done;
  };
  const Case cases[] = {
      {"the first pass", pass_bytes(1), kSize, true},
      {"another object", pass_bytes(9), kSize, false},
      {"the first pass's lead on an object of another length", pass_bytes(1), kSize + 1, false},
      {"the first pass's lead on an object of a length not told", pass_bytes(1), std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    std::string range;
    int puts = 0;
    server.set_handler([&](const RecordedRequest& r, std::size_t) {
      if (r.method == "GET") {
        range = r.header("range");
        std::vector<std::pair<std::string, std::string>> headers{{"ETag", "\"s\""}};
        if (c.stored_size) {
          headers.emplace_back("Content-Range", "bytes 0-15/" + std::to_string(*c.stored_size));
        }
        return answer(206, text(c.stored).substr(0, kLead), std::move(headers));
      }
      if (r.method == "HEAD") return answer(200, "", {{"ETag", "\"s\""}});
      // Each write: its first attempt's answer is lost, its second refused.
      return puts++ % 2 == 0 ? answer(503) : answer(412);
    });
    S3ClientOptions options = testing::answered_options();
    options.client_max_attempts = 1;
    const S3Storage storage = testing::fault_storage(server, options);
    const ScriptedBody body(kSize, pass_bytes, kLead);

    for (const bool if_match : {false, true}) {
      WriteReceipt receipt;
      auto written = if_match
                         ? put_object_if_match(storage, "k", PutBody(body), "\"old\"", &receipt)
                         : put_object_if_absent(storage, "k", PutBody(body), &receipt);
      EXPECT_EQ(written.ok(), c.done);
      if (written.ok()) {
        EXPECT_EQ(*written, ConditionalWrite::Written);
        EXPECT_EQ(receipt.etag, "\"s\"");
      } else {
        EXPECT_TRUE(written.error().is_conflict());
      }
    }
    EXPECT_EQ(range, "bytes=0-15");
  }
}

}  // namespace
}  // namespace tavilund
