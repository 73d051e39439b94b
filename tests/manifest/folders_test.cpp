/*
 * Exercises folder listing and file moves, where a folder exists through the folder text of file
 * entries. The fixture seeds three entries through Ann's member; a move then changes the stored
 * manifest and the next listing shows which folders are left. Moves that succeed and moves that
 * are refused are both expected to leave no manifest lock behind.
 */
#include "manifest/folders.hpp"

#include <gtest/gtest.h>

#include "fixtures/session_test_util.hpp"
#include "manifest/manifest_lock.hpp"

namespace tavilund {
namespace {

using testing::Member;
using testing::MemoryWorkspace;

// Two entries share "a" and give one item; the empty folder gives none. Byte order puts "B" (0x42)
// before "a" (0x61), "a" before its own extension "a/b", and the UTF-8 name starting with 0xC3
// after all ASCII ones.
TEST(FoldersOf, ListsEachNonEmptyFolderOnceInByteOrder) {
  const Manifest m = testing::manifest_of({
      {"000000000001", testing::entry("1", "b")},
      {"000000000002", testing::entry("2", "B")},
      {"000000000003", testing::entry("3", "a")},
      {"000000000004", testing::entry("4", "a")},
      {"000000000005", testing::entry("5", "")},
      {"000000000006", testing::entry("6", "a/b")},
      {"000000000007", testing::entry("7", "\xc3\xa9")},
  });
  EXPECT_EQ(folders_of(m), (std::vector<std::string>{"B", "a", "a/b", "b", "\xc3\xa9"}));
  EXPECT_TRUE(folders_of(testing::manifest_of({{"000000000001", testing::entry("x")}})).empty());
}

TEST(NameClashText, NamesTheRootFolderInWords) {
  EXPECT_EQ(name_clash_text("a.txt", ""), "A file named 'a.txt' already exists in the root folder");
  EXPECT_EQ(name_clash_text("a.txt", "docs"), "A file named 'a.txt' already exists in docs");
}

class FoldersMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::seed_manifest(*ann_, testing::manifest_of({
                                      {"aaaaaaaaaaa1", testing::entry("a.txt")},
                                      {"aaaaaaaaaaa2", testing::entry("a.txt", "docs")},
                                      {"aaaaaaaaaaa3", testing::entry("A.txt", "old")},
                                  }));
  }
  std::vector<std::string> folders() {
    auto listed = list_folders(ann_->view());
    EXPECT_TRUE(listed.ok());
    return listed.ok() ? listed.value() : std::vector<std::string>{};
  }
  // An empty string stands for success, so one comparison covers both outcomes.
  std::string move_error(const std::string& id, const std::string& folder) {
    auto moved = move_file(ann_->view(), id, folder);
    return moved.ok() ? "" : display(moved.error());
  }

  MemoryWorkspace ws_;
  // Built from ws_, so it must stay declared after it.
  std::unique_ptr<Member> ann_ = ws_.member("Ann");
};

TEST_F(FoldersMemory, MovingAFileChangesOnlyItsFolder) {
  EXPECT_EQ(folders(), (std::vector<std::string>{"docs", "old"}));
  // This was the sole file in "old", so that folder goes and "new" appears without being created
  // first.
  ASSERT_EQ(move_error("aaaaaaaaaaa3", "new"), "");
  EXPECT_EQ(folders(), (std::vector<std::string>{"docs", "new"}));
  auto m = fetch_manifest(ann_->view());
  ASSERT_TRUE(m.ok());
  FileEntry expected = testing::entry("A.txt", "new");
  EXPECT_EQ(m->files.at("aaaaaaaaaaa3"), expected);
  EXPECT_FALSE(testing::exists(ann_->storage(), std::string(kManifestLockKey)));
}

TEST_F(FoldersMemory, AClashOrAnUnknownFileRefusesTheMoveAndChangesNothing) {
  struct Case {
    std::string id, folder, text;
  };
  // Rows one and three move a file to the folder it is already in, and it clashes with its own
  // name; row two meets a different file.
  const Case cases[] = {
      {"aaaaaaaaaaa1", "", "A file named 'a.txt' already exists in the root folder"},
      {"aaaaaaaaaaa1", "docs", "A file named 'a.txt' already exists in docs"},
      {"aaaaaaaaaaa2", "docs", "A file named 'a.txt' already exists in docs"},
      {"ffffffffffff", "docs", "File not found: ffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_error(c.id, c.folder), c.text) << c.id << " -> " << c.folder;
    EXPECT_FALSE(testing::exists(ann_->storage(), std::string(kManifestLockKey)));
  }
  EXPECT_EQ(folders(), (std::vector<std::string>{"docs", "old"}));
  // Letter case makes another name.
  EXPECT_EQ(move_error("aaaaaaaaaaa3", ""), "");
}

TEST_F(FoldersMemory, MovingTheLastFileOutOfAFolderRemovesTheFolder) {
  ASSERT_EQ(move_error("aaaaaaaaaaa3", ""), "");
  EXPECT_EQ(folders(), (std::vector<std::string>{"docs"}));
}

}  // namespace
}  // namespace tavilund
