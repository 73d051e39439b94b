// Where the main window opens: its remembered or configured size and place,
// made to fit the monitor's work area (the screen less its panels). A window
// larger than the work area is shrunk to it, also below the configured
// minimum size (which shrinks with it), and a window that would reach past
// an edge is moved inside; one without a remembered place is centred.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>

namespace tavilund {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct WindowPlace {
  int x = 0;
  int y = 0;
};

struct WindowFit {
  WindowRect frame;
  int min_width = 0;
  int min_height = 0;

  friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// `width` × `height` at `place` (none: not remembered), with the minimum
// size `min_width` × `min_height`, fitted into `work_area`.
WindowFit fit_window(int width, int height, std::optional<WindowPlace> place, int min_width,
                     int min_height, const WindowRect& work_area);

}  // namespace tavilund
