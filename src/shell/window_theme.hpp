// The page's theme choice as the shell keeps it, so the next start paints the
// window in the page's background before the page has loaded
// (shell/theme_background.hpp). The page reports its choice whenever it
// changes with the command
//
//   set_window_theme {theme: "light" | "dark" | "system"}   in place → null
//
// which writes it to ".window-theme" in the application's configuration
// folder (beside ".window-state.json"; the bare choice, no line end) and then
// hands it to `on_change` (the window repaints its background). Another text
// is refused with "Unknown theme: " and the text; a failed write answers the
// operating system's reason (the window still repaints).
//
// read_window_theme gives the stored choice, or none when the file is
// missing, unreadable or holds anything else.
//
// Thread-safety: the command runs on the main thread; the functions may run
// on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr const char* kWindowThemeFileName = ".window-theme";

bool is_theme_choice(std::string_view text);
std::optional<std::filesystem::path> window_theme_path();
std::optional<std::string> read_window_theme(const std::filesystem::path& file);
Status<IoError> save_window_theme(const std::filesystem::path& file, std::string_view choice);

void register_window_theme_command(CommandRegistry& registry,
                                   std::optional<std::filesystem::path> file,
                                   std::function<void(const std::string&)> on_change);

}  // namespace tavilund
