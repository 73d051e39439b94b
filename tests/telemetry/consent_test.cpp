/*
 * Checks how the telemetry answer is stored in and read back from a small text file. The fixture
 * redirects XDG_CONFIG_HOME to a temporary folder before each test and restores it afterwards, so
 * the functions under test and the file() helper meet at the same path. Tests write either through
 * write_telemetry_consent or straight to the file, to reach contents the writer refuses.
 */
#include "telemetry/consent.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Points the roaming application data folder at a fresh temporary folder.
class ConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the setenv below may invalidate the pointer from getenv. An
    // empty old_ means the variable was unset, so TearDown removes it rather than leaving it set
    // to nothing.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::filesystem::path file() const { return dir_ / "tavilund" / "telemetry.txt"; }
  void write_file(std::string_view bytes) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;
  }

  testing::TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(ConsentTest, ThePathIsTelemetryTxtInTheTavilundFolderOfRoamingData) {
  EXPECT_EQ(telemetry_consent_path(), file());
  // Asking for the path must not create the folder.
  EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
}

TEST_F(ConsentTest, BeforeAnyAnswerTheConsentIsEmptyAndAfterAWriteItIsTheAnswer) {
  EXPECT_EQ(read_telemetry_consent(), "");
  ASSERT_TRUE(write_telemetry_consent("off").ok());
  EXPECT_EQ(read_telemetry_consent(), "off");
  EXPECT_EQ(read_all(file()), "off");
  ASSERT_TRUE(write_telemetry_consent("on").ok());
  EXPECT_EQ(read_all(file()), "on");
}

TEST_F(ConsentTest, TheFileIsReadTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    std::string bytes;
    std::string consent;
  };
  const Case cases[] = {
      {"on\n", "on"}, {" on\r\n", "on"}, {"\u00a0off\u3000", "off"},
      {"ON", "ON"},   {"  ", ""},        {"o\xff", ""},  // not UTF-8: as if nobody had answered
  };
  for (const auto& c : cases) {
    write_file(c.bytes);
    EXPECT_EQ(read_telemetry_consent(), c.consent) << c.bytes;
  }
}

TEST_F(ConsentTest, OnlyExactlyOnOrOffIsWrittenAndAnythingElseLeavesTheFileAsItWas) {
  ASSERT_TRUE(write_telemetry_consent("on").ok());
  // Writing is stricter than reading: " on" is refused here, although a file holding " on" with a
  // line end reads back as "on".
  for (const char* bad : {"ON", "On", " on", "on ", "yes", ""}) {
    auto r = write_telemetry_consent(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid consent value");
  }
  EXPECT_EQ(read_all(file()), "on");
}

TEST_F(ConsentTest, AFileThatCannotBeReplacedKeepsItsOldAnswer) {
  ASSERT_TRUE(write_telemetry_consent("on").ok());
  // The folder "tavilund" replaced by a file: the write fails with the
  // system's text and the (moved) old answer is untouched.
  std::filesystem::rename(file().parent_path(), dir_ / "saved");
  std::ofstream(dir_ / "tavilund") << "x";
  auto r = write_telemetry_consent("off");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("os error"), std::string::npos);
  EXPECT_EQ(read_all(dir_ / "saved" / "telemetry.txt"), "on");
}

TEST(ReleaseName, IsTheProductAndVersionJoinedByAnAtSignAndTheSameTextEveryTime) {
  EXPECT_EQ(release_name(), "tavilund@1.1.3");
  // Equal addresses show that both calls return a reference to one object, not a fresh string.
  EXPECT_EQ(&release_name(), &release_name());
}

}  // namespace
}  // namespace tavilund
