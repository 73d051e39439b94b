#include <gtest/gtest.h>

#include "shell/close_rule.hpp"

namespace tavilund {
namespace {

TEST(CloseRule, MainHidesOnlyWhileTheTrayIsShownAndQuitsOtherwise) {
  struct Case {
    const char* label;
    bool tray_shown;
    CloseAction want;
  };
  const Case cases[] = {
      {"main", true, CloseAction::Hide},
      // No host draws the icon: a hidden window could not be reached again.
      {"main", false, CloseAction::Quit},
      // Only the window labelled exactly "main" is kept alive.
      {"Main", true, CloseAction::Default},
      {"main ", false, CloseAction::Default},
      {"about", true, CloseAction::Default},
      {"", false, CloseAction::Default},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_action(c.label, c.tray_shown), c.want)
        << '"' << c.label << "\" " << c.tray_shown;
  }
}

}  // namespace
}  // namespace tavilund
