/*
 * Puts two S3 services through one boto3 check, run in a child Python process that reports through
 * its exit status and output. Each test first asks for the shared service and skips if there is
 * none, then hands its endpoint, region, account and a bucket to the check. The fork test runs
 * that check after a child process has exited, which shows that the service outlived the child's
 * destructors.
 */
#include "support/tool_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/rgw.hpp"
#include "support/swift.hpp"

namespace tavilund::testing {
namespace {

// Writes and reads an object with the service's keys, then reads it with a
// wrong secret: "data" and the refusal's code.
void expect_it_checks_signatures(const std::string& endpoint, const std::string& region,
                                 const S3Account& account, const std::string& bucket) {
  // Path addressing keeps the bucket in the URL path, so no host name per bucket has to resolve.
  // Only ClientError on the wrong-secret read is caught: a failed connection, or a refusal of the
  // right key, ends in a traceback and a nonzero exit.
  const std::string script = R"(
import sys, boto3, botocore.config, botocore.exceptions
endpoint, region, ak, sk, bucket = sys.argv[1:6]
def client(secret):
    return boto3.client("s3", endpoint_url=endpoint, region_name=region, aws_access_key_id=ak,
                        aws_secret_access_key=secret,
                        config=botocore.config.Config(retries={"max_attempts": 1},
                                                      s3={"addressing_style": "path"}))
good = client(sk)
good.put_object(Bucket=bucket, Key="k", Body=b"data")
print(good.get_object(Bucket=bucket, Key="k")["Body"].read().decode())
try:
    client("not-the-secret").get_object(Bucket=bucket, Key="k")
    print("accepted")
except botocore.exceptions.ClientError as e:
    print(e.response["Error"]["Code"])
)";
  const auto& python = find_test_python();
  ASSERT_TRUE(python) << python.error();
  SpawnOptions o;
  o.argv = {python->interpreter, "-c",  script, endpoint, region, account.access_key,
            account.secret_key,  bucket};
  auto ran = run_process(o, std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_status, 0) << ran->output;
  // A wrong secret that is let in prints "accepted" and still exits 0, so only this comparison
  // catches it.
  EXPECT_EQ(ran->output, "data\nSignatureDoesNotMatch\n");
}

TEST(CephRgw, StartsWhenAvailableAndChecksSignatures) {
  CephRgw* rgw = CephRgw::shared();
  if (rgw == nullptr) GTEST_SKIP() << CephRgw::unavailable_reason();
  expect_it_checks_signatures(rgw->endpoint(), rgw->region(), rgw->account(), rgw->create_bucket());
}

TEST(SwiftS3, StartsWhenAvailableAndChecksSignatures) {
  SwiftS3* swift = SwiftS3::shared();
  if (swift == nullptr) GTEST_SKIP() << SwiftS3::unavailable_reason();
  expect_it_checks_signatures(swift->endpoint(), swift->region(), swift->account(),
                              swift->create_bucket());
}

// Each test process starts a service of its own; a forked copy of the
// process leaves it running for the original.
TEST(SwiftS3, AForkedChildLeavesTheServiceToTheOriginal) {
  SwiftS3* swift = SwiftS3::shared();
  if (swift == nullptr) GTEST_SKIP() << SwiftS3::unavailable_reason();
  // The call to shared() above must come first, so that the service is already running when the
  // child is forked; the empty pattern accepts any stderr text.
  EXPECT_EXIT(
      {
        // The child's end runs the static fixtures' destructors.
        std::exit(SwiftS3::shared() != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  expect_it_checks_signatures(swift->endpoint(), swift->region(), swift->account(),
                              swift->create_bucket());
}

}  // namespace
}  // namespace tavilund::testing
