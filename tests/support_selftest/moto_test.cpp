/*
 * Checks the shared moto server from outside, with boto3 as the client, and then its own
 * bookkeeping. run_boto3() feeds a list of steps to a Python child and returns a map from each
 * step to its outcome, which the permission test compares with its table. The server is shared by
 * the whole process, so the tests work in fresh buckets and compare request counts with a starting
 * value.
 */
#include "support/moto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"
#include "support/process.hpp"
#include "support/python.hpp"

namespace tavilund::testing {
namespace {

// Runs boto3 (an independent, correct S3 client) against the server: one
// operation per line of `steps` ("ACCOUNT OP BUCKET KEY", ACCOUNT one of
// admin, read_only, no_delete, wrong_secret). Returns each step's outcome:
// "ok" or the service's error code and HTTP status ("AccessDenied/403").
std::map<std::string, std::string> run_boto3(MotoServer& moto, const std::string& steps) {
  // The script reads its input to the end before the first operation, then prints each step
  // followed by its outcome. A line must split into exactly four words. The wrong_secret account
  // pairs the admin's valid access key with another secret, so the signature is what fails, not
  // the key lookup. Only ClientError is caught: any other exception ends the script with a nonzero
  // status.
  const std::string script = R"(
import sys, boto3, botocore.config, botocore.exceptions
endpoint, region = sys.argv[1], sys.argv[2]
keys = {"admin": (sys.argv[3], sys.argv[4]), "read_only": (sys.argv[5], sys.argv[6]),
        "no_delete": (sys.argv[7], sys.argv[8]), "wrong_secret": (sys.argv[3], "not-the-secret")}
def client(account):
    ak, sk = keys[account]
    return boto3.client("s3", endpoint_url=endpoint, region_name=region, aws_access_key_id=ak,
                        aws_secret_access_key=sk,
                        config=botocore.config.Config(retries={"max_attempts": 1}))
for line in sys.stdin.read().splitlines():
    account, op, bucket, key = line.split()
    c = client(account)
    try:
        if op == "put": c.put_object(Bucket=bucket, Key=key, Body=b"data")
        elif op == "get": c.get_object(Bucket=bucket, Key=key)["Body"].read()
        elif op == "list": c.list_objects_v2(Bucket=bucket)
        elif op == "delete": c.delete_object(Bucket=bucket, Key=key)
        print(line, "ok")
    except botocore.exceptions.ClientError as e:
        print(line, e.response["Error"]["Code"] + "/" +
              str(e.response["ResponseMetadata"]["HTTPStatusCode"]))
)";
  const auto& python = find_test_python();
  if (!python) {
    ADD_FAILURE() << python.error();
    return {};
  }
  SpawnOptions o;
  // With -c, Python's sys.argv[0] is "-c" itself, so the endpoint arrives as sys.argv[1] and the
  // four key pairs follow the region. Their order must match the indexes in the script.
  o.argv = {python->interpreter,
            "-c",
            script + "\n",
            moto.endpoint(),
            moto.region(),
            moto.admin().access_key,
            moto.admin().secret_key,
            moto.read_only().access_key,
            moto.read_only().secret_key,
            moto.no_delete().access_key,
            moto.no_delete().secret_key};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto child = ChildProcess::spawn(o);
  if (!child) {
    ADD_FAILURE() << child.error();
    return {};
  }
  std::istringstream lines(steps);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    child->write_line(line);
    ++count;
  }
  // The script starts working only at the end of its input; without this close, both sides would
  // wait for each other.
  child->close_stdin();
  std::map<std::string, std::string> outcomes;
  for (std::size_t i = 0; i < count; ++i) {
    auto out = child->read_line(std::chrono::seconds(60));
    // A timeout or an early end leaves the remaining steps out of the map, and the caller then
    // reports the first one it cannot find.
    if (!out) break;
    // The outcome is the last word: "admin put b k ok" is stored as "admin put b k" with the value
    // "ok".
    const auto space = out->rfind(' ');
    outcomes[out->substr(0, space)] = out->substr(space + 1);
  }
  EXPECT_EQ(child->wait_for(std::chrono::seconds(30)), 0);
  return outcomes;
}

TEST(MotoServer, ChecksSignaturesAndEachAccountsPermissions) {
  MotoServer& moto = MotoServer::shared();
  const std::string b = moto.create_bucket();
  struct Step {
    std::string step;
    std::string outcome;
  };
  // The rows run in this order and build on each other: k must exist before it is read, and k3
  // must survive the refused delete for the admin to remove it. Refused writes use k2, which no
  // allowed step creates. The dash fills the key field that a list does not need.
  const std::vector<Step> table = {
      {"admin put " + b + " k", "ok"},
      {"admin get " + b + " k", "ok"},
      {"wrong_secret get " + b + " k", "SignatureDoesNotMatch/403"},
      {"wrong_secret put " + b + " k2", "SignatureDoesNotMatch/403"},
      {"read_only list " + b + " -", "ok"},
      {"read_only get " + b + " k", "ok"},
      {"read_only put " + b + " k2", "AccessDenied/403"},
      {"read_only delete " + b + " k", "AccessDenied/403"},
      {"no_delete put " + b + " k3", "ok"},
      {"no_delete get " + b + " k3", "ok"},
      {"no_delete delete " + b + " k3", "AccessDenied/403"},
      {"admin delete " + b + " k3", "ok"},
  };
  std::string steps;
  for (const auto& s : table) steps += s.step + "\n";
  const auto outcomes = run_boto3(moto, steps);
  for (const auto& s : table) {
    const auto it = outcomes.find(s.step);
    ASSERT_NE(it, outcomes.end()) << s.step;
    EXPECT_EQ(it->second, s.outcome) << s.step;
  }
}

TEST(MotoServer, GivesFreshBucketsAndCountsRequests) {
  MotoServer& moto = MotoServer::shared();
  EXPECT_EQ(moto.endpoint().rfind("http://127.0.0.1:", 0), 0u) << moto.endpoint();
  EXPECT_EQ(moto.region(), "us-east-1");
  // Earlier tests may already have used the shared server, so only the growth of the count means
  // anything.
  const std::size_t before = moto.request_count();
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) names.insert(moto.create_bucket());
  EXPECT_EQ(names.size(), 5u);
  // The bucket creations are requests too; moto logs each just after
  // answering it, so the last one is waited for (a minute at most).
  std::size_t after = moto.request_count();
  for (int i = 0; i < 6000 && after < before + 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = moto.request_count();
  }
  // At least five, not exactly five: other requests may be counted as well.
  EXPECT_GE(after, before + 5);
}

TEST(MotoServer, OutlivesTheExitOfAForkedCopyOfTheTestProcess) {
  // The server has to run before the fork, so that the copy inherits a live fixture whose
  // destructors then run.
  MotoServer& moto = MotoServer::shared();
  // A death test forks the test process; its exit() runs the static
  // destructors in the copy, which must leave the server alone.
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  const int port = std::stoi(moto.endpoint().substr(moto.endpoint().rfind(':') + 1));
  EXPECT_TRUE(port_answers(port));
  moto.create_bucket();  // fails the test when the helper has gone
}

}  // namespace
}  // namespace tavilund::testing
