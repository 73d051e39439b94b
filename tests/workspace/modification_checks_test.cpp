/*
 * Checks how check_file_modified and check_modified_files judge local copies against their
 * checksum records. SetUp lists four files and mimics a checkout for two of them, so a fixture
 * test starts from matching copies and then disturbs a copy, a record or the kind of file lying
 * there. The last tests build their own bucket, to count requests and to plant a manifest that
 * cannot be opened.
 */
#include "workspace/modification_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/lock_test_util.hpp"
#include "workspace/checksum_records.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::MemoryWorkspace;
namespace fs = std::filesystem;

const std::string kPlan = "0123456789ab";
const std::string kNotes = "a1b2c3d4e5f6";
// Not listed by SetUp: one test adds it under a file name that is already on the desk.
const std::string kSameName = "b1b2c3d4e5f6";
// Listed under the name "..", which cannot name a file inside the desk folder.
const std::string kUnsafe = "c1b2c3d4e5f6";
// Listed without a copy or a record, so a copy written later has no record to match.
const std::string kBig = "d1b2c3d4e5f6";

class ModificationChecks : public ::testing::Test {
 protected:
  MemoryWorkspace ws;
  Desk ann{ws.member("Ann")};

  void SetUp() override {
    testing::add_file(ann.member(), kPlan, "plan.txt", "plan v1");
    testing::add_file(ann.member(), kNotes, "notes.txt", "notes v1");
    testing::add_file(ann.member(), kUnsafe, "..", "x");
    testing::add_file(ann.member(), kBig, "big.bin", "small for now");
    // What a checkout leaves on the desk: the working copy and its record.
    place_copy(kPlan, "plan.txt", "plan v1");
    place_copy(kNotes, "notes.txt", "notes v1");
  }

  // The record is the hash of the very bytes written, so the copy counts as untouched until a test
  // changes either side. A failed ASSERT here leaves only this helper, not the calling test.
  void place_copy(const std::string& id, const std::string& name, const std::string& content) {
    testing::write_local(ann / name, content);
    ASSERT_TRUE(
        write_checksum_record(ann.folder(), id, sha256_hex(std::string_view(content))).ok());
  }

  // An error is reported as a test failure before it becomes false, so EXPECT_FALSE(modified(id))
  // cannot pass quietly on a failed check.
  bool modified(const std::string& id) {
    auto answer = check_file_modified(ann.view(), id);
    EXPECT_TRUE(answer.ok()) << display(answer.error());
    return answer.ok() && *answer;
  }
};

TEST_F(ModificationChecks, AnEditedCopyIsModifiedAndAnUntouchedOneIsNot) {
  EXPECT_FALSE(modified(kPlan));
  testing::write_local(ann / "plan.txt", "plan v2");
  EXPECT_TRUE(modified(kPlan));
  EXPECT_FALSE(modified(kNotes));
}

TEST_F(ModificationChecks, AMissingOrAlteredRecordCountsAsModified) {
  remove_checksum_record(ann.folder(), kPlan);
  EXPECT_TRUE(modified(kPlan));
  // The hash itself is right and only the newline is extra: a record that differs by one byte must
  // not vouch for the copy.
  testing::write_local(ann.folder() / ".checksums" / (kNotes + ".sha256"),
                       sha256_hex(std::string_view("notes v1")) + "\n");
  EXPECT_TRUE(modified(kNotes));
}

TEST_F(ModificationChecks, NoCopyOrANameThatIsNoLocalPathIsNotModified) {
  fs::remove(ann / "plan.txt");
  EXPECT_FALSE(modified(kPlan));
  EXPECT_FALSE(modified(kUnsafe));
}

TEST_F(ModificationChecks, ACopyThisDeskNeverCheckedOutButLyingThereCountsAsModified) {
  // Records go by id but copies by name: kSameName has no record, yet its name leads to the copy
  // placed for kNotes, which itself still matches.
  testing::add_file(ann.member(), kSameName, "notes.txt", "other notes", "archive");
  EXPECT_TRUE(modified(kSameName));
  EXPECT_FALSE(modified(kNotes));
}

TEST_F(ModificationChecks, TheSingleCheckFailsWhereTheBatchLeavesTheFileOut) {
  // One byte over the limit; growing the file this way needs no buffer of that size.
  fs::resize_file(ann / "plan.txt", kMaxFileContentBytes + 1);
  fs::remove(ann / "notes.txt");
  // A plain blocking open of a FIFO with no writer would hang, so the test also shows that the
  // check returns.
  ASSERT_EQ(::mkfifo((ann / "notes.txt").c_str(), 0600), 0);
  testing::write_local(ann / "big.bin", "edited");

  struct Case {
    std::string id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kPlan, "File exceeds maximum size of 100 MB"},
      {kNotes, "IO error: Not a regular file"},
      {"ffffffffffff", "File not found: ffffffffffff"},
  };
  for (const auto& c : cases) {
    auto answer = check_file_modified(ann.view(), c.id);
    ASSERT_FALSE(answer.ok()) << c.id;
    EXPECT_EQ(display(answer.error()), c.text);
  }

  // The first three ids fail on their own, as shown above, while kBig has a copy without a record.
  // Only kBig may come back, and the batch still succeeds.
  auto batch = check_modified_files(ann.view(), {kPlan, kNotes, "ffffffffffff", kBig});
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(*batch, std::vector<std::string>{kBig});
}

TEST_F(ModificationChecks, TheBatchKeepsTheGivenOrderAndRepeats) {
  testing::write_local(ann / "plan.txt", "plan v2");
  testing::write_local(ann / "notes.txt", "notes v2");
  auto batch = check_modified_files(ann.view(), {kNotes, kPlan, kUnsafe, kNotes});
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(*batch, (std::vector<std::string>{kNotes, kPlan, kNotes}));
}

TEST(ModificationChecksRequests, AnEmptyListCostsNoRequest) {
  testing::FakeBucket bucket;
  testing::Member m(bucket.storage(), MasterKey::generate(), "Ann");
  testing::TempDir folder;
  auto batch = check_modified_files(WorkspaceView{m.view(), folder.path(), 8, false}, {});
  ASSERT_TRUE(batch.ok());
  EXPECT_TRUE(batch->empty());
  EXPECT_TRUE(bucket.requests().empty());
}

TEST(ModificationChecksRequests, AFailedManifestFetchFailsTheBatch) {
  testing::FakeBucket bucket;
  // Without a readable manifest no id can be judged, so this fails the whole batch, unlike a
  // failure of one file.
  bucket.put(".tavilund/manifest.enc", "not sealed");
  testing::Member m(bucket.storage(), MasterKey::generate(), "Ann");
  testing::TempDir folder;
  auto batch = check_modified_files(WorkspaceView{m.view(), folder.path(), 8, false}, {kPlan});
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(display(batch.error()),
            "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
            "is corrupted.");
}

}  // namespace
}  // namespace tavilund
