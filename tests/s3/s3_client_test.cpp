/*
 * Drives the S3 client over real connections and checks both what the caller gets back and what
 * reached the wire. Except for the unreachable-port and TLS tests, the peer is a FaultServer that
 * records requests, so a test makes its calls first and then reads requests() to check count,
 * order, headers and body. Options come from the shared helpers: answered_options keeps the
 * production limits with millisecond waits, while held_answer_options shortens the limits for the
 * one test that needs a time-out. Clocks and wait recorders are handed over by pointer and are
 * therefore declared before the handle that uses them.
 */
#include "s3/s3_client.hpp"

#include <gtest/gtest.h>

#include "crypto/sha256.hpp"
#include "lib/clock.hpp"
#include "s3/friendly_s3_error.hpp"
#include "s3/object_store.hpp"
#include "s3/sigv4.hpp"
#include "storage_test_util.hpp"
#include "support/free_port.hpp"
#include "support/read_limit.hpp"
#include "support/self_signed_tls.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::FaultServer;

// The fault server listens on 127.0.0.1: by default a body sent there is
// left out of the signature (it never leaves the machine); with
// PayloadSigning::Always it is hashed in. Either way the signature is the
// one of the stages over the request as it arrived.
TEST(S3Client, RequestsArePathStyleAndSignedOverWhatIsSent) {
  struct Case {
    PayloadSigning signing;
    std::string payload_hash;
  };
  const Case cases[] = {
      {PayloadSigning::WhereUnguarded, std::string(kUnsignedPayload)},
      {PayloadSigning::Always, sha256_hex(std::string_view("ok"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload_hash);
    FaultServer server;
    // The pinned clock makes the date header and the signature reproducible, so both can be
    // compared with fixed text below.
    ManualClock clock(UtcTime{1440938160, 0});  // 2015-08-30T12:36:00Z
    S3ClientOptions options = testing::answered_options();
    options.clock = &clock;
    options.payload_signing = c.signing;
    const S3Storage storage = testing::fault_storage(server, options, "my-bucket");
    // The final true asks for a write only if the key is absent, which arrives as "if-none-match:
    // *". The key mixes a space, a plus, a double slash and a dot segment, the characters most
    // easily altered on the way.
    ASSERT_TRUE(put_object(storage, "dir/a b+c//../d", to_bytes("ok"), true).ok());
    // A request without a body carries the empty body's hash either way.
    ASSERT_TRUE(head_object(storage, "k").ok());

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const testing::RecordedRequest& r = reqs[0];
    EXPECT_EQ(r.method, "PUT");
    // The space becomes %20 and the plus %2B, while "//" and ".." stay. If either were collapsed
    // on its way out, the request would name another object and no longer match its signature.
    EXPECT_EQ(r.path, "/my-bucket/dir/a%20b%2Bc//../d");
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.header("x-amz-date"), "20150830T123600Z");
    EXPECT_EQ(r.header("x-amz-content-sha256"), c.payload_hash);
    EXPECT_EQ(r.header("if-none-match"), "*");
    EXPECT_EQ(reqs[1].header("x-amz-content-sha256"), sha256_hex(std::string_view("")));

    // These four headers must be exactly the signed ones: one more or one fewer changes both the
    // canonical text and the SignedHeaders list in the authorization value compared below.
    const NameValueList signed_headers = {
        {"host", r.header("host")},
        {"if-none-match", "*"},
        {"x-amz-content-sha256", r.header("x-amz-content-sha256")},
        {"x-amz-date", r.header("x-amz-date")}};
    const CanonicalHeaders ch = canonical_headers(signed_headers);
    const std::string scope = credential_scope("20150830", "us-east-1", "s3");
    // The path is passed as it arrived, already encoded. Running it through canonical_uri again
    // would turn %20 into %2520 and give a different signature.
    const std::string sts =
        string_to_sign("20150830T123600Z", scope,
                       canonical_request("PUT", r.path, "", ch, r.header("x-amz-content-sha256")));
    // Secret, region and the AKTEST key below repeat what fault_storage puts into its
    // ConnectionParams, so a change there has to be made here too.
    const std::string sig =
        signature_hex(derive_signing_key("secret/key+1", "20150830", "us-east-1", "s3"), sts);
    EXPECT_EQ(r.header("authorization"),
              authorization_value("AKTEST", scope, ch.signed_headers, sig));
  }
}

// A service that takes no UNSIGNED-PAYLOAD refuses such a write; the write
// goes once more signed, and once that is taken every later write is signed
// from the start. Refusals that say something else are not sent again.
TEST(S3Client, AServiceThatWantsSignedPayloadsGetsThemAfterItsFirstRefusal) {
  struct Case {
    const char* refusal;
    testing::FaultResponse refused;
    // True where the refusal must set the SignedPayloads quirk on the handle and trigger a signed
    // second sending.
    bool learns;
  };
  const Case cases[] = {
      {"bad payload hash", answer(400, "<Error><Code>XAmzContentSHA256Mismatch</Code></Error>"),
       true},
      {"signature over the body's hash",
       answer(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>"), true},
      {"not implemented", answer(501, "<Error><Code>NotImplemented</Code></Error>"), true},
      {"access denied", answer(403, "<Error><Code>AccessDenied</Code></Error>"), false},
      {"too large", answer(400, "<Error><Code>EntityTooLarge</Code></Error>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    FaultServer server;
    const testing::FaultResponse refusal = c.refused;
    // The answer depends on the hash header and not on the request's number, so an unsigned write
    // is refused however often it is sent and a signed one passes at once.
    server.set_handler([refusal](const testing::RecordedRequest& r, std::size_t) {
      if (r.header("x-amz-content-sha256") == kUnsignedPayload) return refusal;
      return answer(200);
    });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    // Two writes on one handle: the first may teach it the quirk, the second shows whether the
    // lesson was kept.
    const bool first = put_object(storage, "k", to_bytes("a"), false).ok();
    const bool second = put_object(storage, "k", to_bytes("b"), false).ok();
    const auto reqs = server.requests();
    EXPECT_EQ(storage.client().quirks().has(ServiceQuirks::Quirk::SignedPayloads), c.learns);
    if (c.learns) {
      EXPECT_TRUE(first && second);
      // The three are "a" unsigned and refused, "a" signed, then "b" signed. A handle that forgot
      // the quirk would send "b" unsigned first and make it four.
      ASSERT_EQ(reqs.size(), 3u);
      EXPECT_EQ(reqs[1].header("x-amz-content-sha256"), sha256_hex(std::string_view("a")));
      EXPECT_EQ(reqs[2].header("x-amz-content-sha256"), sha256_hex(std::string_view("b")));
    } else {
      // Whatever the retries of such a refusal, nothing went signed.
      EXPECT_FALSE(first || second);
      for (const auto& r : reqs) EXPECT_EQ(r.header("x-amz-content-sha256"), kUnsignedPayload);
    }
  }
}

TEST(S3Client, TransientFailuresAreRetriedUpToThreeAttemptsWithBackoff) {
  // A case scripts the answers in order and states how many requests must arrive, whether the read
  // succeeds, and the exact waits between attempts.
  struct Case {
    const char* name;
    std::vector<testing::FaultResponse> answers;
    std::size_t requests;
    bool ok;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::string slow_down = "<Error><Code>SlowDown</Code></Error>";
  // There is one wait fewer than there are requests, since none follows the last attempt. For 500,
  // 502, 200 that gives waits of 1 ms and 2 ms; for three 504s the third failure ends the call
  // with the same two waits. A retryable status counts even when its body is cut, and a 400 is
  // retried only for its SlowDown code. A 200 whose body breaks off is not retried at this level.
  const Case cases[] = {
      {"503 then success", {answer(503), answer(200)}, 2, true, {1ms}},
      {"500 502 then success", {answer(500), answer(502), answer(200)}, 3, true, {1ms, 2ms}},
      {"504 three times", {answer(504), answer(504), answer(504)}, 3, false, {1ms, 2ms}},
      {"429 then success", {answer(429), answer(200)}, 2, true, {1ms}},
      {"503 with a cut body then success",
       {testing::cut_body(503, "<Error>", 3), answer(200)},
       2,
       true,
       {1ms}},
      {"throttling code", {answer(400, slow_down), answer(200)}, 2, true, {1ms}},
      {"403 is final", {answer(403)}, 1, false, {}},
      {"501 is final", {answer(501)}, 1, false, {}},
      {"cut body is final", {testing::cut_body(200, "abcdef", 2)}, 1, false, {}},
  };
  for (const Case& c : cases) {
    FaultServer server;
    server.script(c.answers);
    testing::WaitRecorder rec;
    S3ClientOptions options = testing::answered_options(&rec);
    options.object_max_attempts = 1;  // the client's own retry alone
    const S3Storage storage = testing::fault_storage(server, options);
    // get_object reads the whole body, so a body that breaks off after a 200 shows up as a failed
    // read; the status alone would look like a success.
    auto r = get_object(storage, "k", kTestReadLimit);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    EXPECT_EQ(rec.waits(), c.waits) << c.name;
  }
}

TEST(S3Client, AServerThatNeverAnswersIsAbandonedAtTheOperationTimeout) {
  FaultServer server;
  // The script is empty, so the fallback answers every request, and that fallback never replies.
  server.script({}, testing::never_answer());
  // The client is built directly, without a storage handle. The two durations are the limit per
  // attempt (150 ms) and the limit for the whole operation (250 ms).
  const S3Client client(ConnectionParams{server.endpoint(), "b", "a", "s", "r"},
                        testing::held_answer_options(nullptr, 150ms, 250ms));
  auto r = client.send(S3Request{S3Operation::GetObject, "b", "k", {}, {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, S3Failure::Kind::Timeout);
  EXPECT_EQ(friendly_s3_error(r.error()),
            "Connection timed out. Check your network and endpoint URL.");
  // 150 ms, a wait of 1 ms, then the last ~99 ms of the operation: no third attempt.
  EXPECT_GE(server.requests().size(), 1u);
  // The count is a range because a slow machine can use up the operation's time before the second
  // attempt reaches the server.
  EXPECT_LE(server.requests().size(), 2u);
}

// With the production limits (15 s per attempt, 30 s per call): a 30 MB
// upload to a server that reads about 1 MB a second takes some 30 s and is
// sent once, because only waiting counts against the limits.
TEST(S3Client, AnUploadThatKeepsMovingIsNeverCutByTheTimeLimits) {
  // The argument is the server's reading speed in bytes per second: 30,000,000 bytes at 1,000,000
  // a second take about 30 s.
  FaultServer server(1'000'000);
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  const Bytes body(30'000'000, 'x');
  const auto started = std::chrono::steady_clock::now();
  auto written = put_object(storage, "big.bin", body, false);
  ASSERT_TRUE(written.ok()) << display(written.error());
  // The bound lies above the 15 s attempt limit, which proves that the upload outlasted it. It
  // stays below the expected 30 s because socket buffers take in part of the body early.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 20s);
  const auto reqs = server.requests();
  // A second request would mean that a limit had cut the first upload and the client had started
  // it again.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body.size(), body.size());
}

TEST(S3Client, AnUnreachableEndpointIsAConnectionFailure) {
  const int port = testing::free_port();  // nobody listens there
  const S3Storage storage = build_s3_client(
      ConnectionParams{"http://127.0.0.1:" + std::to_string(port), "b", "a", "s", "us-east-1"},
      testing::answered_options());
  auto r = storage.client().send(S3Request{S3Operation::GetObject, "b", "k", {}, {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, S3Failure::Kind::Dispatch);
  // A refused connection is treated as transient and uses up all three attempts, unlike the failed
  // TLS handshake in the next test, which stops after one.
  EXPECT_EQ(r.error().attempts, 3);
  const std::string text = friendly_s3_error(r.error());
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // text comes from curl and may vary.
  EXPECT_EQ(text.rfind("Connection failed: connection error: ", 0), 0u) << text;
  // Code 7 is curl's "could not connect".
  EXPECT_NE(text.find("(curl error 7)"), std::string::npos) << text;
}

// A certificate that cannot be verified stays so: one handshake, no retry of
// the client's nor of the whole-object read, no wait. The server is a real
// one (openssl), so the time-outs stay at their defaults: a handshake slowed
// by a loaded machine must not count as a stall.
TEST(S3Client, AFailedTlsHandshakeIsFinal) {
  auto server = testing::SelfSignedTlsServer::start();
  // Where the TLS server cannot be started the test is skipped and not failed, with the reason in
  // the output.
  if (!server.ok()) GTEST_SKIP() << server.error();
  testing::WaitRecorder rec;
  const S3Storage storage =
      build_s3_client(ConnectionParams{server->endpoint(), "b", "a", "s", "us-east-1"},
                      testing::answered_options(&rec));
  // This call goes straight to the client and shows its own retry. The get_object below adds the
  // whole-object retry on top.
  auto direct = storage.client().send(S3Request{S3Operation::GetObject, "b", "k", {}, {}, {}});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().kind, S3Failure::Kind::Dispatch);
  EXPECT_EQ(direct.error().attempts, 1);
  auto read = get_object(storage, "k", kTestReadLimit);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(testing::failure_text(read.error()).rfind("Connection failed: tls error: ", 0), 0u)
      << testing::failure_text(read.error());
  // The recorder serves both calls above, so a retry with backoff at either level would have left
  // a wait here.
  EXPECT_TRUE(rec.waits().empty());
}

TEST(S3Client, UnusableConnectionTextsFailEveryCallWithoutSending) {
  FaultServer server;
  // The endpoint works, so in the cases that use it the one bad text is the only reason to fail.
  const std::string good = server.endpoint();
  // The first three endpoints have a wrong scheme, no scheme or no text at all. The others put a
  // line break or control character into one field each; a line break that got through could end a
  // header line and begin a new one.
  const ConnectionParams cases[] = {
      {"ftp://127.0.0.1/", "b", "a", "s", "r"},
      {"127.0.0.1:9000", "b", "a", "s", "r"},
      {"", "b", "a", "s", "r"},
      {good + "/\r\nX-Injected: 1", "b", "a", "s", "r"},
      {good, "b\n", "a", "s", "r"},
      {good, "b", "a\r\nX-Injected: 1", "s", "r"},
      {good, "b", "a", "s\x01", "r"},
      {good, "b", "a", "s", "us-east-1\nX: y"},
  };
  for (const ConnectionParams& p : cases) {
    // Building the handle reports nothing even for unusable texts; the error appears on each call
    // made with it.
    const S3Storage storage = build_s3_client(p, testing::answered_options());
    auto r =
        storage.client().send(S3Request{S3Operation::GetObject, storage.bucket(), "k", {}, {}, {}});
    ASSERT_FALSE(r.ok()) << p.endpoint;
    EXPECT_EQ(friendly_s3_error(r.error()), "failed to construct request") << p.endpoint;
  }
  // One server stands behind all the cases, so a single request let through by any that use its
  // endpoint would show here.
  EXPECT_TRUE(server.requests().empty());
}

TEST(S3Client, AHeaderValueWithALineBreakIsNeverSent) {
  FaultServer server;
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  // The tag is meant for a request header, where its CR LF would start a second header line. The
  // call has to fail before anything is sent, not drop the break and carry on.
  auto r =
      get_object_if_changed(storage, "k", std::string_view("\"t\"\r\nX-Evil: 1"), kTestReadLimit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::failure_text(r.error()), "failed to construct request");
  EXPECT_TRUE(server.requests().empty());
}

TEST(S3Client, AnEmptyRegionIsSignedEmpty) {
  FaultServer server;
  const S3Storage storage = build_s3_client(
      ConnectionParams{server.endpoint(), "b", "AK", "SK", ""}, testing::answered_options());
  ASSERT_TRUE(get_object(storage, "k", kTestReadLimit).ok());
  // at(0) throws if no request was recorded, where operator[] would read past the end.
  const std::string authz = server.requests().at(0).header("authorization");
  EXPECT_NE(authz.find("Credential=AK/"), std::string::npos);
  // The empty region leaves nothing between its two slashes in the scope. A default region filled
  // in by the client would break this match.
  EXPECT_NE(authz.find("//s3/aws4_request"), std::string::npos) << authz;
}

TEST(S3Client, TwoHandlesFromTheSameTextsAreIndependent) {
  FaultServer server;
  const ConnectionParams p{server.endpoint(), "b", "a", "s", "r"};
  // Held by pointer so that it can be destroyed while the second handle lives on.
  auto first = std::make_unique<S3Storage>(build_s3_client(p, testing::answered_options()));
  const S3Storage second = build_s3_client(p, testing::answered_options());
  ASSERT_TRUE(get_object(*first, "k", kTestReadLimit).ok());
  first.reset();
  EXPECT_TRUE(get_object(second, "k", kTestReadLimit).ok());
  // Each handle opened its own connection. A count of one would mean they share a connection, and
  // then destroying the first could disturb the second.
  EXPECT_EQ(server.connections_accepted(), 2u);
}

}  // namespace
}  // namespace tavilund
