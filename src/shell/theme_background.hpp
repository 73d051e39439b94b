// The colour the window and its web view show before the page paints, so a
// dark desktop sees no light flash at start: the page's --background of the
// theme the page will choose. Until the page has said which theme it chose
// (its own setting, kept by the shell from the page's last run), that is the
// system's preference, read the way the web view reads it for
// prefers-color-scheme.
//
//   oklch_to_srgb(l, c, h)   an OKLCH colour (lightness 0..1, chroma, hue in
//                            degrees) as 8-bit sRGB, clipped to the gamut
//   theme_background(theme)  the stylesheet's --background of that theme
//   system_prefers_dark(...) GTK's dark preference: the application setting
//                            "prefer dark", or a theme name ending "-dark",
//                            "-Dark" or ":dark" (GTK_THEME included)
//   start_theme(choice, dark) the page's choice "light"/"dark" as it is; any
//                            other (none, "system") follows the system
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavilund {

struct Srgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Srgb&) const = default;
};

enum class Theme { Light, Dark };

Srgb oklch_to_srgb(double lightness, double chroma, double hue_degrees);
Srgb theme_background(Theme theme);
bool system_prefers_dark(bool prefer_dark_setting, std::string_view theme_name,
                         std::string_view gtk_theme_env);
Theme start_theme(std::optional<std::string_view> page_choice, bool system_dark);

}  // namespace tavilund
