/*
 * Reads the manifest's JSON through field tables and then decides whether its version beats the
 * running one. parse_release_manifest leaves the version as plain text, so a malformed one passes
 * there and fails in choose_update. Parsing and comparing share numeric(), which keeps their idea
 * of a numeric identifier the same.
 */
#include "platform/update_manifest.hpp"

#include <charconv>

#include <fmt/format.h>

#include "lib/json_reader.hpp"

namespace tavilund {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "0" but not "01", and refuses values beyond 64 bits: 18446744073709551616 gives nothing
// instead of wrapping round.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The parts are views into `s`, so its text must outlive them. Empty parts are kept: "1..2" gives
// "1", "" and "2", which lets the callers reject the gap.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Built on first use and then shared; the language runs a static's initializer once even when
// threads race to it.
const json::Record<PlatformRelease>& platform_release_record() {
  static const auto r = json::Record<PlatformRelease>("PlatformRelease")
                            .field("url", &PlatformRelease::url)
                            .field("signature", &PlatformRelease::signature);
  return r;
}

const json::Record<ReleaseManifest>& release_manifest_record() {
  static const auto r =
      json::Record<ReleaseManifest>("ReleaseManifest")
          .field("version", &ReleaseManifest::version)
          .field("notes", &ReleaseManifest::notes)
          .field("pub_date", &ReleaseManifest::pub_date)
          .field(
              "platforms", &ReleaseManifest::platforms,
              json::MapCodec<decltype(ReleaseManifest::platforms), json::Record<PlatformRelease>>{
                  platform_release_record()});
  return r;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Build metadata is cut off first because it may hold hyphens: in "1.2.3+a-b" the hyphen does
  // not start a pre-release. Its identifiers are checked, then dropped.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!identifier_ok(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass numeric(), so "1.0.0-01" is refused while
      // "1.0.0-0a" is accepted. compare_semver can then treat any digits-only identifier from here
      // as a number.
      if (!identifier_ok(id) || (all_digits(id) && !numeric(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric(core[0]);
  const auto minor = numeric(core[1]);
  const auto patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const auto nx = numeric(x);
    const auto ny = numeric(y);
    // Compared as numbers, rc.9 ranks below rc.10; as text the order would be reversed.
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
    } else if (nx || ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers were equal, so the longer list wins: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  if (a.pre_release.size() != b.pre_release.size()) {
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  }
  return 0;
}

Result<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  auto read = json::read_text(text, release_manifest_record());
  if (!read.ok()) return err(fmt::format("invalid release manifest: {}", read.error().text()));
  return std::move(read).value();
}

Result<std::optional<UpdateOffer>, std::string> choose_update(const ReleaseManifest& manifest,
                                                              std::string_view current_version,
                                                              std::string_view platform) {
  const auto offered = parse_semver(manifest.version);
  if (!offered) return err(fmt::format("invalid release manifest: version `{}`", manifest.version));
  const auto running = parse_semver(current_version);
  if (!running) return err(std::string("the running version is not a semantic version"));
  // This comes before the platform lookup, so an equal or older release without a package for this
  // platform is no error. "1.2.3+build.2" over "1.2.3" compares as 0 and gives no offer.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>{};
  // The map's std::less<> allows the lookup by string_view without building a string.
  const auto entry = manifest.platforms.find(platform);
  if (entry == manifest.platforms.end()) {
    return err(fmt::format("the release has no package for {}", platform));
  }
  return std::optional<UpdateOffer>(UpdateOffer{manifest.version, std::string(current_version),
                                                manifest.pub_date, manifest.notes,
                                                entry->second.url, entry->second.signature});
}

}  // namespace tavilund
