// The crash-report consent: the member's one-time answer whether crash
// reports may be sent, kept in "<roaming app data>/tavilund/telemetry.txt" as
// "on" or "off" (no line end). The consent text is the file's content with
// Unicode white space trimmed from both ends; the empty text means nobody has
// answered (also: no folder, no file, unreadable, not UTF-8).
//
// Thread-safety: the functions may be called from any thread; writes replace
// the file through a temporary file and a rename, so a reader sees the old or
// the new answer whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

// The consent file's path, or nothing when the roaming application data
// folder is unknown. Creates nothing.
std::optional<std::filesystem::path> telemetry_consent_path();

// The consent text. Never fails: every failure gives the empty text.
std::string read_telemetry_consent();

// "tavilund@1.1.3", computed once and then the same text for the process.
const std::string& release_name();

// Writes `value` after checking it. Returns ok, or "invalid consent value"
// (anything but exactly "on" or "off"), "no config dir", or the operating
// system's error text; on failure the old file stays as it was.
Status<std::string> write_telemetry_consent(std::string_view value);

}  // namespace tavilund
