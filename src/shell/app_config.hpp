// The application configuration (config/app.json, compiled into the program):
// the product, the one window, the security policy, the updater settings and
// the capabilities. parse_app_config reads the document; the build reads it
// too, so a broken document stops the build instead of a launch.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "shell/capabilities.hpp"

namespace tavilund {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string crash_report_connect_src;  // added to connect-src only when a DSN is built in
  UpdaterConfig updater;
  std::vector<CapabilityConfig> capabilities;
};

// "MAJOR.MINOR.PATCH" with decimal numbers.
Result<SemVer, std::string> parse_semver(std::string_view text);

// The configuration in `json_text`; the error names the first missing or
// mistyped setting.
Result<AppConfig, std::string> parse_app_config(std::string_view json_text);

}  // namespace tavilund
