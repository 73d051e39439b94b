/*
 * Replaces files and creates nested folders inside a real temporary folder, then judges the
 * outcome from the filesystem: bytes read back, permission bits, and how many entries sit beside
 * the target. The failing cases put a folder or a plain file where it blocks the operation, or
 * leave the parent folder out. Since a test starts with a folder of its own, an entry count of one
 * means that no temporary file was left behind.
 */
#include "platform/private_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a regular
  // file created with 0600 compares equal to 0600.
  return st.st_mode & 07777;
}

TEST(ReplaceFileContents, WritesTheBytesWithTheModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto target = dir / "config.json";
  ASSERT_TRUE(replace_file_contents(target, "first", 0600).ok());
  ASSERT_TRUE(replace_file_contents(target, "second", 0600).ok());
  EXPECT_EQ(read_all(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ReplaceFileContents, AFailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  testing::TempDir dir;
  const auto target = dir / "occupied";
  std::filesystem::create_directories(target / "inside");  // a non-empty folder cannot be replaced
  auto r = replace_file_contents(target, "data", 0600);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().description.find("os error"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ReplaceFileContents, AMissingFolderIsAnError) {
  testing::TempDir dir;
  EXPECT_FALSE(replace_file_contents(dir / "no" / "such" / "file", "x", 0600).ok());
}

TEST(CreateFolders, CreatesEveryMissingParentWithTheModeAndAcceptsExistingOnes) {
  testing::TempDir dir;
  const auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(deep, 0700).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  // The topmost parent is checked too, because a mode applied just to the last folder would pass
  // the line above.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_TRUE(create_folders(deep, 0700).ok());
}

TEST(CreateFolders, AFileInTheWayIsAnError) {
  testing::TempDir dir;
  // The unnamed stream closes at the end of the statement, so the file exists before
  // create_folders meets it.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(create_folders(dir / "file" / "sub", 0700).ok());
}

}  // namespace
}  // namespace tavilund
