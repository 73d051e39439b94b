#include "s3/bucket_access.hpp"

#include <gtest/gtest.h>

#include "s3/object_store.hpp"
#include "storage_test_util.hpp"
#include "support/read_limit.hpp"

namespace tavilund {
namespace {

using testing::answer;
using testing::FaultServer;

const std::string kNotWritable =
    "S3 operation failed: Bucket is readable but not writable. Check your IAM permissions. (";

TEST(BucketAccessMoto, AnEmptyBucketWithFullRightsPassesAndIsLeftClean) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  const S3Storage storage =
      testing::moto_storage(bucket, moto.admin(), testing::answered_options());
  auto r = test_bucket_access(storage);
  ASSERT_TRUE(r.ok()) << display(r.error());
  EXPECT_FALSE(head_object(storage, std::string(kConnectionTestKey))->exists);
}

TEST(BucketAccessMoto, RightsWithoutDeletePassAndLeaveTheTestObject) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  const S3Storage storage =
      testing::moto_storage(bucket, moto.no_delete(), testing::answered_options());
  auto r = test_bucket_access(storage);
  ASSERT_TRUE(r.ok()) << display(r.error());
  const S3Storage admin = testing::moto_storage(bucket, moto.admin(), testing::answered_options());
  auto left = get_object(admin, std::string(kConnectionTestKey), kTestReadLimit);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(to_string(*left), "ok");
}

TEST(BucketAccessMoto, ListOnlyRightsFailWithTheWritesOwnExplanation) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  testing::WaitRecorder waits;
  const S3Storage storage = testing::moto_storage(moto.create_bucket(), moto.read_only(),
                                                  testing::answered_options(&waits));
  ::testing::internal::CaptureStderr();
  auto r = test_bucket_access(storage);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), kNotWritable + testing::http_text(403, testing::kDenied) + ")");
  EXPECT_EQ(waits.waits().size(), 2u);  // the write went through its retries
}

TEST(BucketAccessFaults, ARefusedListingStopsBeforeAnyWrite) {
  FaultServer server;
  server.script({}, answer(403));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto r = test_bucket_access(storage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()),
            "S3 operation failed: " + testing::http_text(403, testing::kDenied));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/bkt");
  EXPECT_EQ(reqs[0].query, "list-type=2&max-keys=1");
}

TEST(BucketAccessFaults, TheWriteIsAPlainPutOfOkAndAFailedDeleteIsIgnored) {
  FaultServer server;
  server.script(
      {answer(200, "<ListBucketResult/>"), answer(200), answer(500), answer(500), answer(500)});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  ASSERT_TRUE(test_bucket_access(storage).ok());
  const auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].path, "/bkt/.tavilund/.connection-test");
  EXPECT_EQ(reqs[1].body, "ok");
  EXPECT_EQ(reqs[1].header("if-none-match"), "");
  EXPECT_EQ(reqs[2].method, "DELETE");
}

TEST(BucketAccessFaults, AWriteConflictIsReturnedUnchanged) {
  FaultServer server;
  server.script({answer(200, "<ListBucketResult/>")}, answer(412));
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto r = test_bucket_access(storage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "Conflict: object already exists");
}

}  // namespace
}  // namespace tavilund
