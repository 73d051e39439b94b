/*
 * Runs the atomic file writer against real temporary folders. A typical case prepares the folder
 * with plain streams, writes through the library, then checks the outcome with plain reads, stat
 * and a sorted directory listing, so the library is not used to verify itself. The listing also
 * shows that no temporary file stays behind, after success as well as after failure. Cases about
 * permissions change the umask, which belongs to the whole process, so ScopedUmask puts it back
 * when the scope ends.
 */
#include "lib/atomic_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with "" would not prove that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next step. An existing file is truncated, and a failure to open goes unreported.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(AtomicWriteTempPath, IsAShortNameOfItsOwnInTheTargetsFolder) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
  // A target without a folder part gets "./", and since paths compare element by element, a bare
  // name would not match. The last row shows that the temporary name does not grow with the
  // target: it has 26 characters even for a name of 255.
  const std::vector<Case> cases = {
      {"work/plan.docx", "work/.tavilund-0123456789ab.tmp"},
      {"plan.docx", "./.tavilund-0123456789ab.tmp"},
      {"/a/b/.hidden", "/a/b/.tavilund-0123456789ab.tmp"},
      {"work/" + std::string(255, 'n'), "work/.tavilund-0123456789ab.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atomic_write_temp_path(c.target, "0123456789ab"), c.temp) << c.target;
  }
}

// Every entry of `folder` by name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  // Iteration order is unspecified, hence the sort below. Dot files are included and a link is
  // listed under its own name, so a leftover temporary file would show up.
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  // umask() returns the mask it replaces, which the destructor restores even when a failed ASSERT
  // leaves the test early.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Drops the file type bits and keeps the permission bits: a regular file with st_mode 0100644
  // gives 0644.
  return st.st_mode & 07777;
}

class AtomicWrite : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path target() const { return dir.path() / "plan.docx"; }
};

TEST_F(AtomicWrite, ReplacesAnExistingFileCompletelyAndLeavesNoTemporaryFile) {
  // The old content is much longer than the new, so overwriting in place without truncation would
  // leave a tail of x after "new".
  put(target(), std::string(10'000, 'x'));
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("new")).ok());
  EXPECT_EQ(slurp(target()), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plan.docx"});
}

TEST_F(AtomicWrite, WritesEmptyContent) {
  ASSERT_TRUE(write_file_atomic(target(), ByteView{}).ok());
  EXPECT_TRUE(fs::is_regular_file(target()));
  EXPECT_EQ(fs::file_size(target()), 0u);
}

TEST_F(AtomicWrite, LeavesEveryOtherEntryOfTheFolderAlone) {
  // Names an older scheme would have used for its temporary file, and a link.
  const fs::path victim = dir.path() / "victim.txt";
  put(victim, "precious");
  put(dir.path() / ".plan.docx.tmp", "a file of its own");
  // This link has the prefix and suffix of a temporary name. Writing through it would change
  // victim.txt, which is why the victim's content is checked afterwards.
  fs::create_symlink(victim, dir.path() / ".tavilund-link.tmp");
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("content")).ok());
  EXPECT_EQ(slurp(target()), "content");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir.path() / ".plan.docx.tmp"), "a file of its own");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".plan.docx.tmp", ".tavilund-link.tmp",
                                                           "plan.docx", "victim.txt"}));
}

TEST_F(AtomicWrite, WritesNamesUpToTheFileSystemsLongest) {
  // A temporary name made of a dot, the target name and ".tmp" adds five characters, so even 251
  // would become 256, beyond the usual limit of 255.
  for (const std::size_t length : {251u, 254u, 255u}) {
    const fs::path longest = dir.path() / std::string(length, 'n');
    ASSERT_TRUE(write_file_atomic(longest, to_bytes("content")).ok()) << length;
    EXPECT_EQ(slurp(longest), "content");
  }
}

TEST_F(AtomicWrite, PrivateFilesAre0600WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{002}}) {
    const ScopedUmask scoped(mask);
    put(target(), "old");
    // Sets the old file to 0644 whatever the mask did to it, so the 0600 expected below cannot
    // have been taken over from the replaced file.
    fs::permissions(target(), fs::perms(0644));
    ASSERT_TRUE(write_file_atomic(target(), to_bytes("content")).ok());
    EXPECT_EQ(mode_of(target()), 0600u) << mask;
  }
}

TEST_F(AtomicWrite, SharedFilesFollowTheUmask) {
  // Fixes the mask so that the expected 0644 does not depend on the environment the tests run in.
  const ScopedUmask scoped(022);
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("content"), kSharedFileMode).ok());
  EXPECT_EQ(mode_of(target()), 0644u);
}

TEST_F(AtomicWrite, AFailedRenameReturnsTheErrorAndRemovesTheTemporaryFile) {
  fs::create_directories(target() / "inside");  // a non-empty folder cannot be replaced
  const auto result = write_file_atomic(target(), to_bytes("content"));
  ASSERT_FALSE(result.ok());
  // Only the common part of the text is matched, which leaves the error number open.
  EXPECT_NE(display(result.error()).find("os error"), std::string::npos);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plan.docx"});
  EXPECT_TRUE(fs::is_directory(target() / "inside"));
}

TEST_F(AtomicWrite, CreatesNoFolderForAMissingParent) {
  const fs::path nested = dir.path() / "missing" / "plan.docx";
  const auto result = write_file_atomic(nested, to_bytes("content"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result.error()), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(AtomicWrite, ConcurrentWritesToOneTargetEachCompleteWhole) {
  constexpr int kWriters = 8;
  std::vector<std::string> contents;
  // Each writer has its own letter, so a file mixed from two writers would contain more than one.
  for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(200'000, char('a' + i)));
  std::vector<char> ok(kWriters, 0);  // one byte per writer: no shared bits
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        // A writer that fails returns early and leaves its flag at 0. The flags are read only
        // after all threads are joined.
        if (!write_file_atomic(target(), to_bytes(contents[static_cast<std::size_t>(i)])).ok()) {
          return;
        }
      }
      ok[static_cast<std::size_t>(i)] = 1;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(ok[static_cast<std::size_t>(i)]) << i;
  const std::string final_text = slurp(target());
  ASSERT_EQ(final_text.size(), 200'000u);
  // Whichever writer replaces the target last wins, so the letter is not predictable, only that it
  // fills the whole file. The size assertion before this makes index 0 valid.
  EXPECT_EQ(final_text, std::string(200'000, final_text[0]));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plan.docx"});
}

TEST_F(AtomicWrite, OnTheCallingThreadStateFilesAndProgramsGetExactlyTheirMode) {
  // Under 077 a mode merely passed to open() would lose bits: 0644 would become 0600 and 0755
  // would become 0700. The exact modes are expected under both masks.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    const ScopedUmask scoped(mask);
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}}) {
      ASSERT_TRUE(write_file_atomic_here(target(), std::string_view("content"), mode).ok());
      EXPECT_EQ(slurp(target()), "content");
      EXPECT_EQ(mode_of(target()), mode) << std::oct << mode << " under umask " << mask;
    }
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plan.docx"});
}

TEST(CreateFolders, CreatesEveryMissingParentWithTheModeAndAcceptsExistingOnes) {
  testing::TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  // The usual umasks clear only group and other bits, so 0700 comes out whole without fixing the
  // mask here.
  ASSERT_TRUE(create_folders(deep, 0700).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_TRUE(create_folders(deep, 0700).ok());
}

TEST(CreateFolders, AFileInTheWayIsAnError) {
  testing::TempDir dir;
  put(dir.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so "sub" cannot be created beneath it.
  EXPECT_FALSE(create_folders(dir.path() / "file" / "sub", 0700).ok());
}

}  // namespace
}  // namespace tavilund
