/*
 * Runs download_copy_file against a seeded workspace and looks at both sides afterwards: the
 * bucket's operation log and the desk folder. The success cases check the copy's path and content;
 * the refusals check the error text and that no .readonly folder was left behind.
 */
#include "workspace/viewing_copy.hpp"

#include <gtest/gtest.h>

#include "fixtures/lock_test_util.hpp"
#include "workspace/checksum_records.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::kOtherId;
namespace fs = std::filesystem;

class ViewingCopy : public testing::TwoDeskTest {
 protected:
  ViewingCopy() : testing::TwoDeskTest("current content") {}
};

TEST_F(ViewingCopy, WritesTheContentToReadonlyWithoutCheckingOut) {
  // Seeding writes to the bucket too, so only operations logged after this point are judged.
  const std::size_t seeded = ws.store().operations().size();
  auto path = download_copy_file(ann.view(), kId);
  ASSERT_TRUE(path.ok()) << display(path.error());
  EXPECT_EQ(*path, ann.folder() / ".readonly" / "plan.txt");
  EXPECT_EQ(testing::read_local(*path), "current content");
  // No lock and no history line: nothing at all is written to the bucket.
  const auto ops = ws.store().operations();
  // Without new operations the loop below would pass without checking anything.
  ASSERT_GT(ops.size(), seeded);
  for (std::size_t i = seeded; i < ops.size(); ++i) {
    EXPECT_TRUE(ops[i].op == StoreOp::Get || ops[i].op == StoreOp::Head) << ops[i].key;
  }
  // Neither a record nor a working copy may appear, or the desk would look as if it had checked
  // the file out.
  EXPECT_FALSE(load_checksum_record(ann.folder(), kId).has_value());
  EXPECT_FALSE(testing::local_exists(ann / "plan.txt"));
}

// The path is built from the file name alone, so files from different workspace folders meet at
// .readonly/plan.txt.
TEST_F(ViewingCopy, SameNamedFilesShareOnePathAndTheLaterCopyReplacesTheEarlier) {
  testing::add_file(ann.member(), kOtherId, "plan.txt", "the archive's plan", "archive");
  ASSERT_TRUE(download_copy_file(ann.view(), kId).ok());
  auto second = download_copy_file(ann.view(), kOtherId);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(testing::read_local(*second), "the archive's plan");
}

TEST_F(ViewingCopy, AnUnlistedFileIsNotFoundAndNoFolderIsMade) {
  auto result = download_copy_file(ann.view(), "ffffffffffff");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "File not found: ffffffffffff");
  EXPECT_FALSE(testing::local_exists(ann.folder() / ".readonly"));
}

TEST_F(ViewingCopy, ANameThatIsNoLocalPathIsRefusedBeforeTheBlobIsRead) {
  testing::add_file(ann.member(), kOtherId, "../escape.txt", "content");
  // With the blob gone, reading it would give the storage error. Getting the name error instead
  // proves that the name is checked first.
  ASSERT_TRUE(delete_object(ann.storage(), testing::blob_key_of(kOtherId)).ok());
  auto result = download_copy_file(ann.view(), kOtherId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "Invalid file name: contains path separator or null byte");
  EXPECT_FALSE(testing::local_exists(ann.folder() / ".readonly"));
}

TEST_F(ViewingCopy, AMissingBlobFailsWithTheStorageTextAndWritesNothing) {
  // Only the blob goes; the file is still listed, so the failure comes from the download and not
  // from the lookup.
  ASSERT_TRUE(delete_object(ann.storage(), testing::blob_key_of(kId)).ok());
  auto result = download_copy_file(ann.view(), kId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "S3 error: Object not found: .tavilund/files/" + kId);
  EXPECT_FALSE(testing::local_exists(ann.folder() / ".readonly"));
}

TEST_F(ViewingCopy, NamesUpToTheLongestTheFileSystemHoldsAreCopied) {
  // 251 + 4 bytes fill the limit exactly, so a temporary name made by adding a suffix to this one
  // would no longer fit.
  const std::string longest = std::string(251, 'v') + ".txt";  // 255 bytes
  testing::add_file(ann.member(), kOtherId, longest, "long-named content");
  auto path = download_copy_file(ann.view(), kOtherId);
  ASSERT_TRUE(path.ok()) << display(path.error());
  EXPECT_EQ(testing::read_local(*path), "long-named content");
}

}  // namespace
}  // namespace tavilund
