/*
 * Checks that read_regular_file returns the whole content of a regular file, also through a link,
 * and gives an error for a FIFO, a folder, a device, a missing file or a file above the bound. The
 * tests compare the displayed error text, and is_too_large() tells a refusal by size from the
 * others.
 */
#include "lib/local_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;

class LocalFileRead : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The stream is a temporary, closed at the end of its statement, so the text is written out
  // before the path is returned. A second call in the same test overwrites the first file.
  fs::path file(const std::string& text) {
    const fs::path p = dir.path() / "data.bin";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

TEST_F(LocalFileRead, ReadsARegularFileWhole) {
  const auto bytes = read_regular_file(file("hello world"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(to_string(*bytes), "hello world");
}

TEST_F(LocalFileRead, FollowsALinkToARegularFile) {
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file("via link"), link);
  const auto bytes = read_regular_file(link);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(to_string(*bytes), "via link");
}

TEST_F(LocalFileRead, RefusesAFifoWithoutWaitingForAWriter) {
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits until some process opens it for writing.
  // Nobody does here, so such an open would hang the test.
  const auto bytes = read_regular_file(fifo);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(display(bytes.error()), kNotRegularFile);
  EXPECT_FALSE(bytes.error().is_too_large());
}

TEST_F(LocalFileRead, RefusesAFolderWithTheSystemText) {
  const auto bytes = read_regular_file(dir.path());
  ASSERT_FALSE(bytes.ok());
  // Unlike the FIFO and the device, a folder answers with the system's own error, number 21 on
  // Linux, and not with kNotRegularFile.
  EXPECT_EQ(display(bytes.error()), "Is a directory (os error 21)");
}

TEST_F(LocalFileRead, RefusesADevice) {
  // This device never reaches an end of file, so it has to be refused by its kind and not by
  // reading it.
  const auto bytes = read_regular_file("/dev/zero");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(display(bytes.error()), kNotRegularFile);
}

TEST_F(LocalFileRead, AMissingFileGivesTheSystemText) {
  const auto bytes = read_regular_file(dir.path() / "nothing");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(display(bytes.error()), "No such file or directory (os error 2)");
  EXPECT_FALSE(bytes.error().is_too_large());
}

TEST_F(LocalFileRead, TheBoundAdmitsItsOwnSizeAndRefusesOneByteMore) {
  const fs::path p = file(std::string(100, 'x'));
  EXPECT_TRUE(read_regular_file(p, 100).ok());
  const auto over = read_regular_file(p, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().is_too_large());
  EXPECT_EQ(display(over.error()), kFileTooLarge);
}

TEST_F(LocalFileRead, AFileLongerThanItsSizeSaysIsReadToItsEnd) {
  // Files of /proc report size 0 and still hold text: the same road as a file
  // that grew after it was opened.
  const auto whole = read_regular_file("/proc/self/status");
  ASSERT_TRUE(whole.ok());
  const std::string text = to_string(*whole);
  EXPECT_NE(text.find("VmHWM:"), std::string::npos);
  // The reported size of 0 would pass any check made before reading, so the bound has to hold
  // while the bytes come in.
  const auto bounded = read_regular_file("/proc/self/status", 10);
  ASSERT_FALSE(bounded.ok());
  EXPECT_TRUE(bounded.error().is_too_large());
  EXPECT_EQ(display(bounded.error()), kFileTooLarge);
}

}  // namespace
}  // namespace tavilund
