/*
 * Checks the colours and the choice of theme that the window starts with against the page's own
 * sources. Tokens are read out of the stylesheet, converted from OKLCH to sRGB and compared with
 * the built-in backgrounds and with the icon's fill colours, so changing a colour in one place
 * alone fails a test. The remaining tests are tables for the system's preference and for the
 * page's stored choice.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "shell/theme_background.hpp"

namespace tavilund {
namespace {

// An unreadable file gives an empty string, which is why the tests assert that the text is not
// empty.
std::string source_file(const std::string& relative) {
  const char* root = std::getenv("TAVILUND_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of `--name: oklch(L% C H)` in the stylesheet block that `block`
// opens (":root" or ".dark"), as sRGB.
Srgb token(const std::string& css, const std::string& block, const std::string& name) {
  // The brace in the search text keeps ".dark" from matching a longer selector that starts the
  // same way. The block is taken to end at the first closing brace, so it must not contain nested
  // ones.
  const std::size_t start = css.find(block + " {");
  EXPECT_NE(start, std::string::npos) << block;
  const std::string body = css.substr(start, css.find('}', start) - start);
  std::smatch m;
  // The colon directly after the name keeps "primary" from matching "--primary-foreground".
  const std::regex re("--" + name + ":\\s*oklch\\(([\\d.]+)%\\s+([\\d.]+)\\s+([\\d.]+)\\)");
  EXPECT_TRUE(std::regex_search(body, m, re)) << block << " --" << name;
  if (m.empty()) return {};
  // The stylesheet gives lightness in percent and the conversion takes a fraction: 98% becomes
  // 0.98.
  return oklch_to_srgb(std::stod(m[1]) / 100.0, std::stod(m[2]), std::stod(m[3]));
}

std::string hex(Srgb c) {
  // Room for the hash sign, six digits and the terminating null.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

TEST(ThemeBackground, OklchConvertsToTheSrgbOfTheStylesheet) {
  // White and black are exact; the theme colours as browsers draw them.
  EXPECT_EQ(hex(oklch_to_srgb(1.0, 0, 0)), "#ffffff");
  EXPECT_EQ(hex(oklch_to_srgb(0.0, 0, 0)), "#000000");
  EXPECT_EQ(hex(oklch_to_srgb(0.98, 0.0045, 78)), "#faf8f5");
  EXPECT_EQ(hex(oklch_to_srgb(0.25, 0.0235, 61)), "#2a1f16");
  // Out of gamut: clipped, not wrapped.
  EXPECT_EQ(hex(oklch_to_srgb(0.637, 0.4, 25.331)).substr(0, 3), "#ff");
}

TEST(ThemeBackground, MatchesThePagesBackgroundInBothThemes) {
  const std::string css = source_file("ui/src/index.css");
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(theme_background(Theme::Light), token(css, ":root", "background"));
  EXPECT_EQ(theme_background(Theme::Dark), token(css, ".dark", "background"));
}

TEST(ThemeBackground, TheIconIsThePagesMarkInThePrimaryColours) {
  const std::string css = source_file("ui/src/index.css");
  const std::string svg = source_file("config/icons/icon.svg");
  ASSERT_FALSE(svg.empty());
  // The colours are searched for as text, so the SVG has to write them as six lower-case hex
  // digits in double quotes.
  const std::string tile = "fill=\"" + hex(token(css, ":root", "primary")) + "\"";
  const std::string letter = "fill=\"" + hex(token(css, ":root", "primary-foreground")) + "\"";
  EXPECT_NE(svg.find(tile), std::string::npos) << svg;
  EXPECT_NE(svg.find(letter), std::string::npos) << svg;
}

TEST(ThemeBackground, SystemPreferenceAsTheWebViewReadsIt) {
  struct Case {
    bool prefer_dark;
    const char* theme;
    const char* env;
    bool dark;
  };
  // Any one of the three inputs is enough for dark: the preference, the theme's name or the name
  // in the environment. A name counts by its ending after a dash or colon, so "Darkish" does not.
  const Case cases[] = {
      {false, "Adwaita", "", false},
      {true, "Adwaita", "", true},
      {false, "Adwaita-dark", "", true},
      {false, "Arc-Dark", "", true},
      {false, "Adwaita:dark", "", true},
      {false, "Darkish", "", false},
      {false, "Adwaita", "Adwaita:dark", true},
      {false, "Adwaita", "Adwaita-dark", true},
      {false, "Adwaita", "HighContrast", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_prefers_dark(c.prefer_dark, c.theme, c.env), c.dark)
        << c.prefer_dark << ' ' << c.theme << ' ' << c.env;
  }
}

TEST(ThemeBackground, ThePagesOwnChoiceWinsOverTheSystem) {
  // Without a stored choice, or with "system", the second argument decides; "light" and "dark"
  // override it.
  EXPECT_EQ(start_theme(std::nullopt, true), Theme::Dark);
  EXPECT_EQ(start_theme(std::nullopt, false), Theme::Light);
  EXPECT_EQ(start_theme("system", true), Theme::Dark);
  EXPECT_EQ(start_theme("light", true), Theme::Light);
  EXPECT_EQ(start_theme("dark", false), Theme::Dark);
  // The match is case-sensitive: "Dark" does not ask for dark, and the system's preference here is
  // light.
  EXPECT_EQ(start_theme("Dark", false), Theme::Light);
}

}  // namespace
}  // namespace tavilund
