/*
 * Turns the JSON configuration into an AppConfig in three stages, and the first one to fail
 * supplies the error. The record tables map JSON keys to the members of ConfigDoc, which mirrors
 * the nesting of the document; check then tests counts and ranges, and parse_semver splits the
 * version text into numbers. Only after all three succeed are the values moved into the flatter
 * AppConfig, so a caller gets a complete configuration or a message, nothing in between.
 */
#include "shell/app_config.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lib/json_reader.hpp"

namespace tavilund {
namespace {

// The document as it is laid out; AppConfig keeps some of it flat.
struct PackageDoc {
  std::string name;
  std::string authors;
  std::string description;
};
struct SecurityDoc {
  std::string csp;
  // When this is absent, AppConfig gets an empty string, which build_app_context takes as having
  // no source to add.
  std::optional<std::string> crash_report_connect_src;
};
struct PluginsDoc {
  UpdaterConfig updater;
};
// Holds the version as plain text, because the record only reads strings; parse_app_config checks
// its form afterwards.
struct ConfigDoc {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageDoc package;
  std::vector<WindowConfig> windows;
  SecurityDoc security;
  PluginsDoc plugins;
  std::vector<CapabilityConfig> capabilities;
};

// The table is built on the first call and shared from then on, so the returned reference stays
// valid until the program's statics are destroyed.
const json::Record<WindowConfig>& window_record() {
  using W = WindowConfig;
  // Given to the five flags only; their default values are the member initialisers of
  // WindowConfig. A new setting registered without it is treated like the sizes and texts above
  // them.
  constexpr auto kDefault = json::Missing::UseDefault;
  static const auto r = json::Record<W>("WindowConfig")
                            .field("label", &W::label)
                            .field("url", &W::url)
                            .field("title", &W::title)
                            .field("width", &W::width)
                            .field("height", &W::height)
                            .field("minWidth", &W::min_width)
                            .field("minHeight", &W::min_height)
                            .field("resizable", &W::resizable, kDefault)
                            .field("maximized", &W::maximized, kDefault)
                            .field("fullscreen", &W::fullscreen, kDefault)
                            .field("decorations", &W::decorations, kDefault)
                            .field("visible", &W::visible, kDefault);
  return r;
}

// The inner records are static and built ahead of r, which is given them. Statics are destroyed in
// reverse order, so they also outlast it.
const json::Record<ConfigDoc>& config_record() {
  static const auto package = json::Record<PackageDoc>("PackageConfig")
                                  .field("name", &PackageDoc::name)
                                  .field("authors", &PackageDoc::authors)
                                  .field("description", &PackageDoc::description);
  static const auto security =
      json::Record<SecurityDoc>("SecurityConfig")
          .field("csp", &SecurityDoc::csp)
          .field("crashReportConnectSrc", &SecurityDoc::crash_report_connect_src);
  static const auto updater = json::Record<UpdaterConfig>("UpdaterConfig")
                                  .field("endpoints", &UpdaterConfig::endpoints)
                                  .field("pubkey", &UpdaterConfig::pubkey);
  static const auto plugins =
      json::Record<PluginsDoc>("PluginsConfig").field("updater", &PluginsDoc::updater, updater);
  static const auto capability = json::Record<CapabilityConfig>("CapabilityConfig")
                                     .field("identifier", &CapabilityConfig::identifier)
                                     .field("windows", &CapabilityConfig::windows)
                                     .field("allow", &CapabilityConfig::allow);
  static const auto r =
      json::Record<ConfigDoc>("AppConfig")
          .field("productName", &ConfigDoc::product_name)
          .field("version", &ConfigDoc::version)
          .field("identifier", &ConfigDoc::identifier)
          .field("package", &ConfigDoc::package, package)
          .field("windows", &ConfigDoc::windows, json::vector_of(window_record()))
          .field("security", &ConfigDoc::security, security)
          .field("plugins", &ConfigDoc::plugins, plugins)
          .field("capabilities", &ConfigDoc::capabilities, json::vector_of(capability));
  return r;
}

// Both ends are included: 0 and 100000 pass, -1 and 100001 do not.
bool pixel_count(int v) { return v >= 0 && v <= 100000; }

// What the record cannot say: the counts and ranges. Returns the first fault.
std::optional<std::string> check(const ConfigDoc& doc) {
  // Rejecting an empty list here lets users of AppConfig rely on there being a first window.
  if (doc.windows.empty()) return "configuration: \"windows\" must list at least one window";
  for (const WindowConfig& w : doc.windows) {
    // The order of this array decides which fault is reported: with a width of -1 and a height of
    // 200000, the message names "width".
    const std::pair<const char*, int> sizes[] = {{"width", w.width},
                                                 {"height", w.height},
                                                 {"minWidth", w.min_width},
                                                 {"minHeight", w.min_height}};
    for (const auto& [key, v] : sizes) {
      if (!pixel_count(v)) return fmt::format("window: \"{}\" must be a pixel count", key);
    }
  }
  // An empty list fails as well as one with two or more, so later code can take the first endpoint
  // without testing for it.
  if (doc.plugins.updater.endpoints.size() != 1) {
    return "updater: \"endpoints\" must name exactly one address";
  }
  return std::nullopt;
}
}  // namespace

// Reads number, dot, number, dot, number from left to right. For "1.20.3" the passes store 1, 20
// and 3, with p stepping over a dot after the first two, and p must then stand at the end.
Result<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars takes no sign or leading space for an unsigned number, and reports a value beyond
    // 64 bits as an error, so "-1.0.0" and " 1.0.0" are refused. Leading zeros pass: "01.2.3"
    // equals 1.2.3.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return err(fmt::format("invalid version \"{}\"", text));
    p = next;
    if (i < 2) {
      // The test for the end comes first, so "1.2" fails here without reading past the text.
      if (p == end || *p != '.') return err(fmt::format("invalid version \"{}\"", text));
      ++p;
    }
  }
  if (p != end) return err(fmt::format("invalid version \"{}\"", text));
  return v;
}

Result<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  auto read = json::read_text(json_text, config_record());
  if (!read.ok()) return err(fmt::format("configuration: {}", read.error().text()));
  ConfigDoc doc = std::move(read).value();
  // Runs before the version is parsed, so a document with both kinds of fault reports the one
  // found by check.
  if (auto fault = check(doc)) return err(std::move(*fault));
  auto version = parse_semver(doc.version);
  if (!version.ok()) return err(std::move(version).error());
  AppConfig c;
  c.product_name = std::move(doc.product_name);
  // The text may be moved away only now that parse_semver has read it; the parsed SemVer holds
  // plain numbers and keeps no view into it.
  c.version_text = std::move(doc.version);
  c.version = version.value();
  c.identifier = std::move(doc.identifier);
  c.package_name = std::move(doc.package.name);
  c.authors = std::move(doc.package.authors);
  c.description = std::move(doc.package.description);
  c.windows = std::move(doc.windows);
  c.csp = std::move(doc.security.csp);
  c.crash_report_connect_src = doc.security.crash_report_connect_src.value_or("");
  c.updater = std::move(doc.plugins.updater);
  c.capabilities = std::move(doc.capabilities);
  return c;
}

}  // namespace tavilund
