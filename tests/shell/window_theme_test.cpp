/*
 * Checks the command by which the page tells the window its theme. The fixture registers it with a
 * file in a temporary folder and a callback that records each choice, then runs it through the
 * registry. The tests compare the raw file, what read_window_theme makes of it and the recorded
 * choices, so that storing and repainting are checked separately.
 */
#include "shell/window_theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/event_sink.hpp"
#include "session/app_state.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using json = nlohmann::json;

// The command context needs an event sink; these tests look at no events, so it drops them.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

class WindowThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_window_theme_command(
        registry_, file_, [this](const std::string& choice) { changes_.push_back(choice); });
  }
  CommandResult run(const json& args) {
    const CommandSpec* spec = registry_.find("set_window_theme");
    EXPECT_NE(spec, nullptr);
    return run_command(*spec, args, ctx_);
  }
  // Reads the file as it is, without the checks of read_window_theme, so a test can tell what was
  // written from what is accepted.
  std::string stored() const {
    std::ifstream in(file_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  testing::TempDir dir_;
  // A folder that does not exist yet: the command makes it.
  std::filesystem::path file_ = dir_ / "config" / "tavilund" / kWindowThemeFileName;
  std::vector<std::string> changes_;
  CommandRegistry registry_;
  AppState state_;
  NoEvents events_;
  // Declared after state_ and events_, which its initialiser uses.
  CommandContext ctx_{state_, events_};
};

TEST_F(WindowThemeTest, KeepsEachChoiceForTheNextStartAndRepaintsAtOnce) {
  EXPECT_EQ(registry_.find("set_window_theme")->runs, RunsOn::InPlace);
  EXPECT_EQ(read_window_theme(file_), std::nullopt);
  // "light" is written over the longer "system", so a write that did not replace the whole file
  // would leave "lightm".
  for (const char* choice : {"dark", "system", "light"}) {
    auto answer = run({{"theme", choice}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(stored(), choice);
    EXPECT_EQ(read_window_theme(file_), std::optional<std::string>(choice));
  }
  EXPECT_EQ(changes_, (std::vector<std::string>{"dark", "system", "light"}));
}

TEST_F(WindowThemeTest, RefusesOtherTextsAndChangesNothing) {
  // An accepted choice comes first, so that the refusals have a stored value and a recorded change
  // to leave untouched.
  ASSERT_TRUE(run({{"theme", "dark"}}).ok());
  for (const char* text : {"Dark", "", "dark\n", "auto"}) {
    auto answer = run({{"theme", text}});
    ASSERT_FALSE(answer.ok()) << text;
    EXPECT_EQ(answer.error().text, std::string("Unknown theme: ") + text);
  }
  // A missing theme and one that is not a string are refused as well.
  EXPECT_FALSE(run(json::object()).ok());
  EXPECT_FALSE(run({{"theme", 1}}).ok());
  EXPECT_EQ(stored(), "dark");
  EXPECT_EQ(changes_, std::vector<std::string>{"dark"});
}

TEST_F(WindowThemeTest, AStoredFileCountsOnlyWhenItHoldsAChoice) {
  std::filesystem::create_directories(file_.parent_path());
  // The content has to equal a choice exactly: nothing is trimmed, and "darkdarkdark" is not
  // accepted for the choice it begins with.
  for (const char* content : {"dark\n", " light", "blue", "", "darkdarkdark"}) {
    std::ofstream(file_, std::ios::trunc) << content;
    EXPECT_EQ(read_window_theme(file_), std::nullopt) << content;
  }
  std::ofstream(file_, std::ios::trunc) << "light";
  EXPECT_EQ(read_window_theme(file_), std::optional<std::string>("light"));
}

TEST_F(WindowThemeTest, AFailedWriteIsReportedButTheWindowStillRepaints) {
  // The folder where the file should go is a file.
  std::filesystem::create_directories(file_.parent_path().parent_path());
  // With a plain file in the folder's place the write fails whatever rights the user has, which a
  // read-only folder would not ensure.
  std::ofstream(file_.parent_path()) << "in the way";
  auto answer = run({{"theme", "dark"}});
  EXPECT_FALSE(answer.ok());
  // The callback runs even though the command answers with an error, so the choice holds for the
  // open window.
  EXPECT_EQ(changes_, std::vector<std::string>{"dark"});
}

}  // namespace
}  // namespace tavilund
