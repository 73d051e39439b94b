// The release manifest of the update endpoint and the choice of an update.
//
// The manifest is a JSON object: "version" (a semantic version, an optional
// leading "v" allowed), "notes" and "pub_date" (texts, optional), and
// "platforms", an object from platform key ("linux-x86_64") to {"url",
// "signature"}: the package's address and the Base64 of its minisign
// signature file. Other members are skipped.
//
// An update is offered only for a version strictly newer than the running one
// by semantic-version precedence (pre-releases before their release, build
// metadata ignored), and only with an entry for this platform.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace tavilund {

// The platform key of this build.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

// "1.2.3", "v1.2.3-rc.1+build.5"; nothing when the text is not one.
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 by precedence.
int compare_semver(const SemVer& a, const SemVer& b);

struct PlatformRelease {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease, std::less<>> platforms;
};

// Returns the manifest, or "invalid release manifest: <reason>".
Result<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  std::string url;
  std::string signature;
};

// The update to offer over `current_version` on `platform`, or none when the
// manifest's version is not strictly newer. Errors: an unparsable version on
// either side, or a newer release without an entry for the platform.
Result<std::optional<UpdateOffer>, std::string> choose_update(const ReleaseManifest& manifest,
                                                              std::string_view current_version,
                                                              std::string_view platform);

}  // namespace tavilund
