/*
 * Each axis is solved on its own by one helper, which settles the length first because the range
 * of permitted starts depends on it; the minimum size is then capped by that length.
 */
#include "shell/window_fit.hpp"

#include <algorithm>

namespace tavilund {
namespace {

// One axis: the length no longer than the room, the start inside it.
struct Span {
  int start = 0;
  int length = 0;
};

Span fit_span(int length, std::optional<int> start, int room_start, int room_length) {
  // At least 1, since std::clamp is undefined when its lower bound exceeds the upper.
  const int room = std::max(room_length, 1);
  const int fitted = std::clamp(length, 1, room);
  const int centred = room_start + (room - fitted) / 2;
  const int wanted = start.value_or(centred);
  // With room 1000 from 100, a length of 400 wanted at 900 starts at 700.
  return {std::clamp(wanted, room_start, room_start + room - fitted), fitted};
}

}  // namespace

WindowFit fit_window(int width, int height, std::optional<WindowPlace> place, int min_width,
                     int min_height, const WindowRect& work_area) {
  const Span across = fit_span(width, place ? std::optional<int>(place->x) : std::nullopt,
                               work_area.x, work_area.width);
  const Span down = fit_span(height, place ? std::optional<int>(place->y) : std::nullopt,
                             work_area.y, work_area.height);
  return {{across.start, down.start, across.length, down.length},
          std::min(min_width, across.length),
          std::min(min_height, down.length)};
}

}  // namespace tavilund
