/*
 * Tests the shell's check on links to be opened and its command for writing text files. Link
 * checks are plain calls on a string. Write tests go the way of a page's call: the handler is
 * looked up by name in the facility table, takes JSON arguments and reports through a callback,
 * while the SaveGrant given at registration decides which paths it may write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "shell/bridge.hpp"
#include "shell/file_write_facility.hpp"
#include "shell/link_policy.hpp"
#include "shell/save_grant.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

TEST(LinkPolicy, OnlyWebMailAndPhoneAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  // The scheme is matched without regard to case, and a scheme alone is not enough: "https:/x"
  // lacks the second slash and "mailto:" has nothing after the colon.
  const Case cases[] = {
      {"https://example.com/docs?a=1&b=2", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:team@example.com", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tavilund://localhost/", false},
      {"smb://server/share", false},
      {"ftp://example.com/", false},
      {"https:", false},
      {"https:/x", false},
      {"mailto:", false},
      {"https://example.com/a b", false},             // a space: no well-formed link has one
      {"https://example.com/\n--new-window", false},  // nor a control character
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) {
    auto checked = check_openable_link(c.url);
    EXPECT_EQ(checked.ok(), c.opens) << c.url;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error(), kLinkNotAllowedText) << c.url;
    }
  }
}

// The write command over real files: only exact save-picker paths are written.
class FileWriteFacility : public ::testing::Test {
 protected:
  FileWriteFacility() { register_file_write_facility(table_, grant_); }

  // The result is read as soon as the handler returns, so the handler has to answer before
  // returning; an empty optional means it did not. The callback refers to a local and must not be
  // kept for later.
  std::optional<CommandResult> write(const nlohmann::json& args) {
    std::optional<CommandResult> answer;
    const FacilityHandler* handler = table_.find("plugin:fs|write_text_file");
    EXPECT_NE(handler, nullptr);
    (*handler)(args, [&](CommandResult r) { answer = std::move(r); });
    return answer;
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Members are destroyed in reverse order, so the table and its handlers go before the grant they
  // were registered with, and the folder goes last.
  testing::TempDir dir_{"tavilund-write-scope"};
  SaveGrant grant_;
  FacilityTable table_;
};

TEST_F(FileWriteFacility, WritesExactlyTheTextToAGrantedPath) {
  const std::string path = (dir_.path() / "activity.csv").string();
  grant_.allow(path);
  // Mixed line endings and multi-byte UTF-8 characters show any newline translation or
  // re-encoding.
  const std::string text = "name,when\r\n\xe2\x80\x9cplan\xe2\x80\x9d_v2.pdf,\xc3\xa9\n";
  {
    std::ofstream old(path);
    old << "a much longer older content that must not survive the write";
  }
  auto answer = write({{"path", path}, {"contents", text}});
  ASSERT_TRUE(answer && answer->ok()) << (answer && !answer->ok() ? answer->error().text : "");
  EXPECT_TRUE(answer->value().to_json().is_null());
  EXPECT_EQ(slurp(path), text);
  // The same grant serves a second write, and empty contents leave an empty file.
  answer = write({{"path", path}, {"contents", ""}});
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(slurp(path), "");
}

TEST_F(FileWriteFacility, AnyOtherPathIsForbiddenAndUntouched) {
  const std::string granted = (dir_.path() / "report.csv").string();
  grant_.allow(granted);
  const std::string others[] = {
      (dir_.path() / "other.csv").string(),
      (dir_.path() / "." / "report.csv").string(),  // the same file, not the same path
      (dir_.path() / "sub" / ".." / "report.csv").string(),
      granted + "/",
      "report.csv",
  };
  for (const auto& path : others) {
    auto answer = write({{"path", path}, {"contents", "x"}});
    ASSERT_TRUE(answer.has_value()) << path;
    ASSERT_FALSE(answer->ok()) << path;
    EXPECT_EQ(answer->error().text, "forbidden path: " + path);
  }
  // Several refused spellings lead to this very file, so its absence shows that none of them got
  // through.
  EXPECT_FALSE(std::filesystem::exists(granted));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "other.csv"));
}

TEST_F(FileWriteFacility, BadArgumentsAndFailedWritesAreErrors) {
  const std::string missing_folder = (dir_.path() / "gone" / "a.txt").string();
  grant_.allow(missing_folder);
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"path", 3}},
                           nlohmann::json{{"path", missing_folder}}}) {
    auto answer = write(args);
    ASSERT_TRUE(answer.has_value()) << args.dump();
    EXPECT_FALSE(answer->ok()) << args.dump();
  }
  // The path is granted and the arguments are complete, so what fails here is the write itself.
  auto answer = write({{"path", missing_folder}, {"contents", "x"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());  // no folder is created for the page
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gone"));
}

}  // namespace
}  // namespace tavilund
