/*
 * Follows a connection test from its raw arguments to its answer. The parameter reader must turn
 * JSON into one record or an exact message, and the command must put that message behind its own
 * prefix before any request goes out. A run on the shared Moto server must leave its bucket empty,
 * while a fault server plays services that ignore, refuse or fail conditional writes, which the
 * answer's write_checks has to tell apart. Failures are compared twice, as the text shown and as
 * the fault values carried beside it.
 */
#include "s3/test_connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json_writer.hpp"
#include "s3/object_store.hpp"
#include "storage_test_util.hpp"
#include "support/free_port.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

// Well-formed params in object form. Tests take a fresh copy and spoil one field, so a refusal can
// only come from that change.
json params_object() {
  return json{{"endpoint", "http://e"},
              {"bucket", "b"},
              {"access_key", "a"},
              {"secret_key", "s"},
              {"region", ""}};
}

TEST(TestConnectionParams, TheObjectAndTheArrayFormReadTheSameRecord) {
  json with_extra = params_object();
  // A key the record does not know is passed over, not refused.
  with_extra["passphrase"] = "ignored";
  // The array form carries no names, so position alone decides: endpoint, bucket, access key,
  // secret key, region.
  const json forms[] = {params_object(), with_extra, json::array({"http://e", "b", "a", "s", ""})};
  for (const json& form : forms) {
    auto p = read_test_connection_params(form);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->endpoint, "http://e");
    EXPECT_EQ(p->bucket, "b");
    EXPECT_EQ(p->access_key, "a");
    EXPECT_EQ(p->secret_key, "s");
    EXPECT_EQ(p->region, "");
  }
}

TEST(TestConnectionParams, MalformedParamsAreRefusedWithTheReadersText) {
  json no_region = params_object();
  no_region.erase("region");
  json wrong_type = params_object();
  wrong_type["bucket"] = 5;
  // One case for each way to be malformed: a field absent, a field of the wrong type, an array one
  // element short (4 of 5), and a value that is neither object nor array.
  const std::pair<json, std::string> cases[] = {
      {no_region, "missing field `region`"},
      {wrong_type, "invalid type: integer `5`, expected a string"},
      {json::array({"e", "b", "a", "s"}),
       "invalid length 4, expected struct TestConnectionParams with 5 elements"},
      {json("text"), "invalid type: string \"text\", expected struct TestConnectionParams"},
  };
  for (const auto& [value, text] : cases) {
    auto p = read_test_connection_params(value);
    ASSERT_FALSE(p.ok()) << value.dump();
    EXPECT_EQ(p.error(), text);
  }
  // A field given twice can only be written as text.
  auto twice = tavilund::json::read_text(
      R"({"endpoint":"e","bucket":"b","bucket":"c","access_key":"a","secret_key":"s","region":""})",
      test_connection_params_record());
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message, "duplicate field `bucket`");
}

TEST(TestConnectionCommand, ArgumentsAreCheckedBeforeAnythingIsSent) {
  // No server is started here: both refusals must come from reading the arguments. The first lacks
  // the params key itself, the second a field inside it, and the reader's message then follows the
  // command's prefix.
  auto missing = test_connection(json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `params` for command `test_connection`: command test_connection missing "
            "required key params");
  json no_region = params_object();
  no_region.erase("region");
  auto bad = test_connection(json{{"params", no_region}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "invalid args `params` for command `test_connection`: missing field `region`");
}

TEST(TestConnectionCommand, AGoodBucketAnswersThatItChecksWritesAndKeepsNothingOfTheTest) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  // The server is shared between tests, so only a bucket of this test's own makes the empty
  // listing at the end mean something.
  const std::string bucket = moto.create_bucket();
  const json args = {{"params",
                      {{"endpoint", moto.endpoint()},
                       {"bucket", bucket},
                       {"access_key", moto.admin().access_key},
                       {"secret_key", moto.admin().secret_key},
                       {"region", moto.region()}}}};
  auto r = test_connection(args, testing::answered_options());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json({{"write_checks", "kept"}}));
  // Neither the access test's object nor the probe's scratch objects stay.
  const S3Storage storage =
      testing::moto_storage(bucket, moto.admin(), testing::answered_options());
  auto left = list_prefix(storage, "");
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
}

// A service that lists and stores plainly, and treats the conditions of its
// writes as `conditions` says.
enum class Conditions { Ignored, CreateOnlyNotImplemented, ProbeFails };

// Keeps no state: a listing is always empty and each stored object gets the same tag. If-Match is
// never looked at, so even the service that answers 501 to create-only writes ignores that
// condition.
testing::FaultResponse plain_service(const testing::RecordedRequest& r, Conditions conditions) {
  // Tells the probe's scratch objects from the access test's object by path. ProbeFails must fail
  // only the former, or the access test would fail and the whole command with it.
  const bool probe = r.path.find("/.tavilund/.condition-test-") != std::string::npos;
  if (r.method == "GET") return testing::answer(200, "<ListBucketResult/>");
  if (r.method == "PUT") {
    if (probe && conditions == Conditions::ProbeFails) return testing::answer(500);
    // Decided by the header, not the path, so a create-only write gets 501 wherever it goes.
    if (!r.header("if-none-match").empty() && conditions == Conditions::CreateOnlyNotImplemented) {
      return testing::answer(501);
    }
    return testing::answer(200, "", {{"ETag", "\"t\""}});
  }
  if (r.method == "DELETE") return testing::answer(204);
  return testing::answer(400);
}

TEST(TestConnectionCommand, AServiceThatChecksNoWriteIsToldAndAProbeThatFailsIsNoFailure) {
  // A condition ignored and one answered 501 both come out as "none", since neither protects a
  // write. A probe answered 500 has measured nothing, which is "unknown" and still a successful
  // test.
  const std::pair<Conditions, const char*> cases[] = {
      {Conditions::Ignored, "none"},
      {Conditions::CreateOnlyNotImplemented, "none"},
      {Conditions::ProbeFails, "unknown"},
  };
  for (const auto& [conditions, told] : cases) {
    SCOPED_TRACE(told);
    testing::FaultServer server;
    // The init capture copies the value under a new name, because a structured binding cannot be
    // captured directly before C++20.
    server.set_handler([c = conditions](const testing::RecordedRequest& r, std::size_t) {
      return plain_service(r, c);
    });
    ::testing::internal::CaptureStderr();
    auto r = run_test_connection(
        ConnectionParams{server.endpoint(), "bkt", "AKTEST", "secret", "us-east-1"},
        testing::answered_options());
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << display(r.error());
    EXPECT_EQ(tavilund::json::write_text(r.value(), connection_check_record()),
              std::string(R"({"write_checks":")") + told + R"("})");
    // The probe's scratch objects are deleted, as is the access test's.
    std::size_t deleted_scratch = 0;
    for (const auto& req : server.requests()) {
      if (req.method == "DELETE" && req.path.find("/.condition-test-") != std::string::npos) {
        ++deleted_scratch;
      }
    }
    // Where the probe's writes were answered 500 nothing was stored, so no delete is demanded.
    // Otherwise at least two scratch objects must go; more deletes are allowed.
    EXPECT_GE(deleted_scratch, conditions == Conditions::ProbeFails ? 0u : 2u);
  }
}

TEST(TestConnectionCommand, FailuresAreTheStorageErrorsOwnText) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  testing::WaitRecorder waits;
  // This account can read the bucket but not write to it, so the test gets past reading and fails
  // at the write. The text is advice followed by the service's own answer in brackets.
  auto read_only =
      run_test_connection(ConnectionParams{moto.endpoint(), bucket, moto.read_only().access_key,
                                           moto.read_only().secret_key, moto.region()},
                          testing::answered_options(&waits));
  ASSERT_FALSE(read_only.ok());
  EXPECT_EQ(display(read_only.error()),
            "S3 operation failed: Bucket is readable but not writable. Check your IAM "
            "permissions. (" +
                testing::http_text(403, testing::kDenied) + ")");

  const int port = testing::free_port();
  auto unreachable = run_test_connection(
      ConnectionParams{"http://127.0.0.1:" + std::to_string(port), bucket, "a", "s", "r"},
      testing::answered_options(&waits));
  ASSERT_FALSE(unreachable.ok());
  // rfind from position 0 can match only at the start, so this is a prefix test. What follows the
  // prefix is left open and printed on failure.
  EXPECT_EQ(display(unreachable.error()).rfind("S3 operation failed: Connection failed: ", 0), 0u)
      << display(unreachable.error());

  // The endpoint has no scheme, so the request cannot even be built. That is neither a status nor
  // a failed connect, hence Cause::Other below.
  auto unusable = run_test_connection(ConnectionParams{"s3.example.com", bucket, "a", "s", "r"},
                                      testing::answered_options(&waits));
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(display(unusable.error()), "S3 operation failed: failed to construct request");

  // Beside each text, what failed as values: the write check keeps the
  // write's own answer (status and the service's code).
  const auto fault = [](const Result<ConnectionCheck, S3Error>& r) {
    // Valid only for a failed result holding OperationFailed: std::get throws on another
    // alternative. The ASSERT_FALSE checks above ensure each result is an error.
    return std::get<S3Error::OperationFailed>(r.error().v).fault;
  };
  EXPECT_EQ(fault(read_only).cause, StoreFault::Cause::Status);
  EXPECT_EQ(fault(read_only).status, 403);
  EXPECT_EQ(fault(read_only).code, "AccessDenied");
  EXPECT_EQ(fault(unreachable).cause, StoreFault::Cause::Connect);
  EXPECT_EQ(fault(unusable).cause, StoreFault::Cause::Other);
}

}  // namespace
}  // namespace tavilund
