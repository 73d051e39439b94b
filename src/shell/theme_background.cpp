/*
 * Picks a theme from the page's choice or the system's preference, and computes that theme's
 * background from OKLCH constants. These constants repeat the stylesheet's values and must change
 * together with them.
 */
#include "shell/theme_background.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavilund {
namespace {

// The stylesheet's --background, light and dark (OKLCH).
struct Oklch {
  double l, c, h;
};
constexpr Oklch kLightBackground{0.98, 0.0045, 78};
constexpr Oklch kDarkBackground{0.25, 0.0235, 61};

// Applies the sRGB transfer curve, linear near zero and a power above. Clamping first keeps the
// rounded value within 0 to 255, so the cast loses nothing; 0.5 becomes 188.
std::uint8_t encode(double linear) {
  const double x = std::clamp(linear, 0.0, 1.0);
  const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

bool dark_name(std::string_view name) {
  return name.ends_with("-dark") || name.ends_with("-Dark") || name.ends_with(":dark");
}

}  // namespace

// Hue and chroma are turned into the a and b axes, cubing undoes the cube root of the cone
// responses, and the matrix gives linear sRGB. With chroma 0 all three responses are equal, so the
// result is grey.
Srgb oklch_to_srgb(double lightness, double chroma, double hue_degrees) {
  const double h = hue_degrees * std::numbers::pi / 180.0;
  const double a = chroma * std::cos(h);
  const double b = chroma * std::sin(h);
  const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
  const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
  const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
  return Srgb{encode(4.0767416621 * l - 3.3077085560 * m + 0.2309699292 * s),
              encode(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
              encode(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

Srgb theme_background(Theme theme) {
  const Oklch& c = theme == Theme::Dark ? kDarkBackground : kLightBackground;
  return oklch_to_srgb(c.l, c.c, c.h);
}

bool system_prefers_dark(bool prefer_dark_setting, std::string_view theme_name,
                         std::string_view gtk_theme_env) {
  // One dark sign is enough; a light name elsewhere doesn't cancel it.
  return prefer_dark_setting || dark_name(theme_name) || dark_name(gtk_theme_env);
}

Theme start_theme(std::optional<std::string_view> page_choice, bool system_dark) {
  // An empty optional compares unequal to both texts and falls through to the system's preference.
  if (page_choice == "light") return Theme::Light;
  if (page_choice == "dark") return Theme::Dark;
  return system_dark ? Theme::Dark : Theme::Light;
}

}  // namespace tavilund
