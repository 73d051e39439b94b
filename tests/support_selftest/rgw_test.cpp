/*
 * Runs a boto3 script in a child Python process against the shared RGW service, passing endpoint,
 * region, keys and bucket as arguments. The script stores an object and reads it back, then reads
 * it with a wrong secret; its exit status and printed lines decide the test. Without a service the
 * test is skipped, not failed.
 */
#include "support/rgw.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.hpp"
#include "support/python.hpp"

namespace tavilund::testing {
namespace {

TEST(CephRgw, StartsWhenAvailableAndChecksSignatures) {
  CephRgw* rgw = CephRgw::shared();
  if (rgw == nullptr) GTEST_SKIP() << CephRgw::unavailable_reason();
  const std::string bucket = rgw->create_bucket();

  const std::string script = R"(
import sys, boto3, botocore.config, botocore.exceptions
endpoint, region, ak, sk, bucket = sys.argv[1:6]
def client(secret):
    return boto3.client("s3", endpoint_url=endpoint, region_name=region, aws_access_key_id=ak,
                        aws_secret_access_key=secret,
                        config=botocore.config.Config(retries={"max_attempts": 1}))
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
  // With -c, sys.argv[0] is "-c" itself, so the script's sys.argv[1:6] takes exactly the five
  // values after the script, in this order.
  o.argv = {python->interpreter,       "-c",          script,
            rgw->endpoint(),           rgw->region(), rgw->account().access_key,
            rgw->account().secret_key, bucket};
  auto ran = run_process(o, std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_status, 0) << ran->output;
  EXPECT_EQ(ran->output, "data\nSignatureDoesNotMatch\n");
}

}  // namespace
}  // namespace tavilund::testing
