/*
 * Checks, as a table of cases, where a window opens and how large it is for a given work area.
 * Each case passes a wanted size, an optional remembered place and the work area to fit_window,
 * and compares the resulting rectangle and minimum size in one go. The size is cut to the work
 * area and the place is then moved so that the whole window lies inside.
 */
#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tavilund {
namespace {

struct FitCase {
  const char* what;
  int width;
  int height;
  // Without a remembered place the window is centred.
  std::optional<WindowPlace> place;
  // Left, top, width and height. The origin need not be zero: a panel or a second monitor shifts
  // it.
  WindowRect work_area;
  // The window's rectangle, followed by the minimum width and height it may be resized to.
  WindowFit expected;
};

class WindowFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFitTest, OpensInsideTheWorkArea) {
  const FitCase& c = GetParam();
  // 800 by 600 is the wanted minimum size. It comes back smaller where the work area has less
  // room, as in the case with 573 rows.
  EXPECT_EQ(fit_window(c.width, c.height, c.place, 800, 600, c.work_area), c.expected) << c.what;
}

// Centring 1200 by 800 in 1920 by 1080 gives (1920 - 1200) / 2 = 360 and (1080 - 800) / 2 = 140. A
// place too far right or down moves back to 1920 - 1200 = 720 and 1080 - 800 = 280. On the second
// monitor the window from 2000 ends at 3200, exactly the edge of 1920 + 1280, so it stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFitTest,
    ::testing::Values(FitCase{"the default size on a large screen is centred",
                              1200,
                              800,
                              std::nullopt,
                              {0, 0, 1920, 1080},
                              {{360, 140, 1200, 800}, 800, 600}},
                      FitCase{"the default size on an 800x600 screen fills it",
                              1200,
                              800,
                              std::nullopt,
                              {0, 0, 800, 600},
                              {{0, 0, 800, 600}, 800, 600}},
                      FitCase{"a panel's height is left free, the minimum shrinks with the room",
                              1200,
                              800,
                              std::nullopt,
                              {0, 27, 800, 573},
                              {{0, 27, 800, 573}, 800, 573}},
                      FitCase{"a remembered place inside the work area stays",
                              1000,
                              700,
                              WindowPlace{40, 30},
                              {0, 0, 1920, 1080},
                              {{40, 30, 1000, 700}, 800, 600}},
                      FitCase{"a place past the right and bottom edges moves back inside",
                              1200,
                              800,
                              WindowPlace{1500, 900},
                              {0, 0, 1920, 1080},
                              {{720, 280, 1200, 800}, 800, 600}},
                      FitCase{"a place left of and above the work area moves inside",
                              1200,
                              800,
                              WindowPlace{-300, -50},
                              {0, 24, 1920, 1056},
                              {{0, 24, 1200, 800}, 800, 600}},
                      FitCase{"a second monitor's work area is its own",
                              1200,
                              800,
                              WindowPlace{2000, 100},
                              {1920, 0, 1280, 1024},
                              {{2000, 100, 1200, 800}, 800, 600}},
                      FitCase{"a remembered size larger than the screen shrinks to it",
                              1600,
                              1000,
                              WindowPlace{100, 100},
                              {0, 0, 1024, 768},
                              {{0, 0, 1024, 768}, 800, 600}}));

}  // namespace
}  // namespace tavilund
