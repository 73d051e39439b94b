// The saved state of the application's windows: ".window-state.json" in the
// application's configuration folder ("<roaming app data>/tavilund"), one
// record per window label with all six kinds of state: size, position,
// maximized, visible, decorations and full screen.
//
//   {"main": {"width": 1200, "height": 800, "x": 40, "y": 30, "maximized": false,
//             "visible": true, "decorated": true, "fullscreen": false}}
//
// Reading is tolerant: a missing, unreadable or corrupt file gives no saved
// state (the window then opens as configured), and a window whose record is
// incomplete or out of range is left out while the others are kept. Writing
// replaces the whole file atomically, so a crash never leaves half a file.
//
// Thread-safety: plain functions; load and save may run on any thread (save
// uses the blocking pool: not from inside a blocking-pool job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

struct WindowState {
  std::uint32_t width = 0;  // logical pixels, at least 1
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// The file's path, or nothing when the configuration folder is unknown.
std::optional<std::filesystem::path> window_state_path();

// The saved states in `file` (see above: never fails).
WindowStates load_window_states(const std::filesystem::path& file);

// Writes `states` to `file`, creating its folder. Returns ok or the IoError.
Status<IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace tavilund
