// Decrypted content on the member's disk is the member's alone: every local
// file the workspace writes is 0600 and every folder it creates for them 0700,
// whatever the umask, also in a workspace folder of the member's choosing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/lock_test_util.hpp"
#include "locks/checkout.hpp"
#include "maintenance/backup.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/viewing_copy.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;
using testing::kId;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class PrivateCopies : public testing::TwoDeskTest {
 protected:
  PrivateCopies() : old_mask_(::umask(022)) {}
  ~PrivateCopies() override { ::umask(old_mask_); }

  // A workspace folder the member chose, not yet there: the system makes it.
  WorkspaceView custom_view() const {
    const WorkspaceView v = ann.view();
    return WorkspaceView{v.session, custom_, v.default_ttl_hours, v.default_lock_indefinite};
  }
  const fs::path& custom_dir() const { return custom_; }

 private:
  mode_t old_mask_;
  fs::path custom_ = ann.folder() / "chosen" / "workspace";
};

TEST_F(PrivateCopies, CheckoutMakesThePrivateWorkingCopyRecordAndFolders) {
  auto copy = perform_checkout(custom_view(), kId, LockType::Timed);
  ASSERT_TRUE(copy.ok()) << display(copy.error());
  EXPECT_EQ(mode_of(*copy), 0600u);
  EXPECT_EQ(mode_of(custom_dir()), 0700u);
  EXPECT_EQ(mode_of(custom_dir().parent_path()), 0700u);
  EXPECT_EQ(mode_of(custom_dir() / ".checksums"), 0700u);
  EXPECT_EQ(mode_of(*checksum_record_path(custom_dir(), kId)), 0600u);
}

TEST_F(PrivateCopies, AnExistingWorkingCopyReplacedByCheckoutBecomesPrivate) {
  fs::create_directories(custom_dir());
  testing::write_local(custom_dir() / "plan.txt", "stale");
  fs::permissions(custom_dir() / "plan.txt", fs::perms(0644));
  ASSERT_TRUE(perform_checkout(custom_view(), kId, LockType::Timed).ok());
  EXPECT_EQ(mode_of(custom_dir() / "plan.txt"), 0600u);
}

TEST_F(PrivateCopies, AViewingCopyAndItsFolderArePrivate) {
  auto copy = download_copy_file(custom_view(), kId);
  ASSERT_TRUE(copy.ok()) << display(copy.error());
  EXPECT_EQ(mode_of(*copy), 0600u);
  EXPECT_EQ(mode_of(custom_dir() / ".readonly"), 0700u);
}

TEST_F(PrivateCopies, EveryBackupFileAndFolderIsPrivate) {
  testing::add_file(ann.member(), testing::kOtherId, "notes.txt", "notes", "team/minutes");
  ASSERT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());  // a history to copy
  const fs::path dir = ann.folder() / "backups" / "today";
  auto saved = backup_all(ann.member().view(), dir);
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  for (const fs::path& folder : {dir.parent_path(), dir, dir / "team", dir / "team" / "minutes"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const fs::path& file :
       {dir / "manifest.json", dir / "plan.txt", dir / "team" / "minutes" / "notes.txt",
        dir / (kId + ".history.jsonl")}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

}  // namespace
}  // namespace tavilund
