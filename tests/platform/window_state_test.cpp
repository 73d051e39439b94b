/*
 * Checks where the window state is stored, that records survive saving and loading, and that
 * unusable data gives no state. Loading returns a map keyed by window name and has no error to
 * report, so a missing file, broken JSON and a rejected record all show up as absent entries. The
 * files are real ones inside temporary folders.
 */
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using testing::TempDir;

TEST(WindowState, LivesInTheApplicationsConfigurationFolder) {
  TempDir dir("window-state");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied before setenv, which may invalidate the pointer from getenv; afterwards
  // old is just compared with null.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const auto path = window_state_path();
  // The variable is restored before the assertions, because a failing ASSERT_TRUE leaves the test
  // at once and later tests would see the changed folder.
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "tavilund" / ".window-state.json");
}

TEST(WindowState, RoundTripsAllSixKindsAndCreatesTheFolder) {
  TempDir dir("window-state");
  const auto file = dir / "tavilund" / ".window-state.json";
  // The two records have opposite flags, so each flag is stored once as true and once as false,
  // and the negative x of -1920 must keep its sign.
  const WindowStates states = {
      {"main", {1400, 900, -1920, 35, true, false, false, true}},
      {"other", {800, 600, 0, 0, false, true, true, false}},
  };
  ASSERT_TRUE(save_window_states(file, states).ok());
  EXPECT_EQ(load_window_states(file), states);
  // Saving again replaces the file whole and leaves no temporary file.
  const WindowStates one = {{"main", {1200, 800, 10, 20, false, true, true, false}}};
  // The new set lacks "other", so a save that merged with the old file would fail the comparison.
  ASSERT_TRUE(save_window_states(file, one).ok());
  EXPECT_EQ(load_window_states(file), one);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "tavilund"))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST(WindowState, MissingOrBrokenFilesGiveNoStateAndBadRecordsAreSkipped) {
  TempDir dir("window-state");
  const auto file = dir / ".window-state.json";
  EXPECT_TRUE(load_window_states(file).empty());  // missing
  std::filesystem::create_directories(dir / "folder");
  EXPECT_TRUE(load_window_states(dir / "folder").empty());  // not a file

  // The last text is valid JSON, but its record is a number instead of an object.
  const char* broken[] = {"", "{", "[1,2]", "null", "\xff\xfe", "{\"main\": 5}"};
  for (const char* text : broken) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_TRUE(load_window_states(file).empty()) << text;
  }

  const std::string good =
      R"("width":1200,"height":800,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "{\"main\":{" << good << "},"
      << R"("zero":{"width":0,"height":800,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},)"
      << R"("huge":{"width":1200,"height":800,"x":3000000000,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false},)"
      << R"("partial":{"width":1200,"height":800},)"
      << R"("typed":{"width":"1200","height":800,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  // Just "main" survives. The others fail by a width of zero, an x of 3000000000 that exceeds a
  // signed 32-bit integer, missing fields, and a width given as text. One bad record does not
  // discard its neighbours.
  const auto states = load_window_states(file);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main"), (WindowState{1200, 800, 1, 2, false, true, true, false}));
}

}  // namespace
}  // namespace tavilund
