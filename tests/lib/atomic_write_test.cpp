#include "lib/atomic_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(AtomicWriteTempPath, IsTheTargetNameHiddenWithATmpSuffixInTheSameFolder) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
  const std::vector<Case> cases = {
      {"work/plan.docx", "work/.plan.docx.tmp"},
      {"plan.docx", "./.plan.docx.tmp"},
      {"/a/b/.hidden", "/a/b/..hidden.tmp"},
      {"work/..", "work/.data.tmp"},
      {"work/", "work/.data.tmp"},
      {"work/\xff.txt", "work/.\xEF\xBF\xBD.txt.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atomic_write_temp_path(c.target), c.temp) << c.target;
  }
}

class AtomicWrite : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path target() const { return dir.path() / "plan.docx"; }
  fs::path temp() const { return dir.path() / ".plan.docx.tmp"; }
};

TEST_F(AtomicWrite, ReplacesAnExistingFileCompletelyAndLeavesNoTemporaryFile) {
  put(target(), std::string(10'000, 'x'));
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("new")).ok());
  EXPECT_EQ(slurp(target()), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
}

TEST_F(AtomicWrite, WritesEmptyContent) {
  ASSERT_TRUE(write_file_atomic(target(), ByteView{}).ok());
  EXPECT_TRUE(fs::is_regular_file(target()));
  EXPECT_EQ(fs::file_size(target()), 0u);
}

TEST_F(AtomicWrite, NeverWritesThroughALinkAtTheTemporaryPath) {
  const fs::path victim = dir.path() / "victim.txt";
  put(victim, "precious");
  fs::create_symlink(victim, temp());
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("content")).ok());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(target()), "content");
  EXPECT_FALSE(fs::is_symlink(target()));
}

TEST_F(AtomicWrite, NeverWritesThroughAHardLinkAtTheTemporaryPath) {
  const fs::path victim = dir.path() / "victim.txt";
  put(victim, "precious");
  fs::create_hard_link(victim, temp());
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("content")).ok());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(target()), "content");
}

TEST_F(AtomicWrite, DoesNotBlockOnAFifoAtTheTemporaryPath) {
  ASSERT_EQ(::mkfifo(temp().c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target(), to_bytes("content")).ok());
  EXPECT_EQ(slurp(target()), "content");
}

TEST_F(AtomicWrite, AFailedRenameReturnsTheErrorAndRemovesTheTemporaryFile) {
  fs::create_directories(target() / "inside");  // a non-empty folder cannot be replaced
  const auto result = write_file_atomic(target(), to_bytes("content"));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(display(result.error()).find("os error"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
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
  for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(200'000, char('a' + i)));
  std::vector<char> ok(kWriters, 0);  // one byte per writer: no shared bits
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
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
  EXPECT_EQ(final_text, std::string(200'000, final_text[0]));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
}

}  // namespace
}  // namespace tavilund
