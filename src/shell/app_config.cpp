#include "shell/app_config.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavilund {
namespace {

using nlohmann::json;

struct Reader {
  std::string error;

  const json* at(const json& obj, const char* key, const char* where) {
    if (!error.empty()) return nullptr;
    if (!obj.is_object() || !obj.contains(key)) {
      error = fmt::format("{}: missing \"{}\"", where, key);
      return nullptr;
    }
    return &obj.at(key);
  }
  std::string text(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      error = fmt::format("{}: \"{}\" must be a string", where, key);
      return {};
    }
    return v->get<std::string>();
  }
  int number(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    if (v == nullptr) return 0;
    if (!v->is_number_integer() || v->get<std::int64_t>() < 0 || v->get<std::int64_t>() > 100000) {
      error = fmt::format("{}: \"{}\" must be a pixel count", where, key);
      return 0;
    }
    return v->get<int>();
  }
  bool flag(const json& obj, const char* key, bool fallback) {
    if (!error.empty() || !obj.contains(key)) return fallback;
    if (!obj.at(key).is_boolean()) {
      error = fmt::format("window: \"{}\" must be true or false", key);
      return fallback;
    }
    return obj.at(key).get<bool>();
  }
  std::vector<std::string> texts(const json& obj, const char* key, const char* where) {
    const json* v = at(obj, key, where);
    std::vector<std::string> out;
    if (v == nullptr) return out;
    if (!v->is_array()) {
      error = fmt::format("{}: \"{}\" must be a list of strings", where, key);
      return out;
    }
    for (const auto& item : *v) {
      if (!item.is_string()) {
        error = fmt::format("{}: \"{}\" must be a list of strings", where, key);
        return {};
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

}  // namespace

Result<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return err(fmt::format("invalid version \"{}\"", text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return err(fmt::format("invalid version \"{}\"", text));
      ++p;
    }
  }
  if (p != end) return err(fmt::format("invalid version \"{}\"", text));
  return v;
}

Result<AppConfig, std::string> parse_app_config(std::string_view json_text) {
  const json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return err(std::string("the configuration is not a JSON object"));
  }
  Reader r;
  AppConfig c;
  c.product_name = r.text(doc, "productName", "configuration");
  c.version_text = r.text(doc, "version", "configuration");
  c.identifier = r.text(doc, "identifier", "configuration");
  if (const json* pkg = r.at(doc, "package", "configuration")) {
    c.package_name = r.text(*pkg, "name", "package");
    c.authors = r.text(*pkg, "authors", "package");
    c.description = r.text(*pkg, "description", "package");
  }
  if (const json* windows = r.at(doc, "windows", "configuration")) {
    if (!windows->is_array() || windows->empty()) {
      r.error = "configuration: \"windows\" must list at least one window";
    } else {
      for (const auto& w : *windows) {
        WindowConfig wc;
        wc.label = r.text(w, "label", "window");
        wc.url = r.text(w, "url", "window");
        wc.title = r.text(w, "title", "window");
        wc.width = r.number(w, "width", "window");
        wc.height = r.number(w, "height", "window");
        wc.min_width = r.number(w, "minWidth", "window");
        wc.min_height = r.number(w, "minHeight", "window");
        wc.resizable = r.flag(w, "resizable", true);
        wc.maximized = r.flag(w, "maximized", false);
        wc.fullscreen = r.flag(w, "fullscreen", false);
        wc.decorations = r.flag(w, "decorations", true);
        wc.visible = r.flag(w, "visible", true);
        c.windows.push_back(std::move(wc));
      }
    }
  }
  if (const json* sec = r.at(doc, "security", "configuration")) {
    c.csp = r.text(*sec, "csp", "security");
    if (r.error.empty() && sec->contains("crashReportConnectSrc")) {
      c.crash_report_connect_src = r.text(*sec, "crashReportConnectSrc", "security");
    }
  }
  if (const json* plugins = r.at(doc, "plugins", "configuration")) {
    if (const json* upd = r.at(*plugins, "updater", "plugins")) {
      c.updater.endpoints = r.texts(*upd, "endpoints", "updater");
      c.updater.pubkey = r.text(*upd, "pubkey", "updater");
      if (r.error.empty() && c.updater.endpoints.size() != 1) {
        r.error = "updater: \"endpoints\" must name exactly one address";
      }
    }
  }
  if (const json* caps = r.at(doc, "capabilities", "configuration")) {
    if (!caps->is_array()) r.error = "configuration: \"capabilities\" must be a list";
    if (r.error.empty()) {
      for (const auto& cap : *caps) {
        CapabilityConfig cc;
        cc.identifier = r.text(cap, "identifier", "capability");
        cc.windows = r.texts(cap, "windows", "capability");
        cc.allow = r.texts(cap, "allow", "capability");
        c.capabilities.push_back(std::move(cc));
      }
    }
  }
  if (!r.error.empty()) return err(std::move(r.error));
  auto version = parse_semver(c.version_text);
  if (!version.ok()) return err(std::move(version).error());
  c.version = version.value();
  return c;
}

}  // namespace tavilund
