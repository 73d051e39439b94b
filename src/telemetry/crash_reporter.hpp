// Starting the native crash reporter at program start.
//
// It starts only when the member's consent text (telemetry/consent.hpp) is
// exactly "on" and the build has a DSN; the DSN is a build-time setting
// (define TAVILUND_CRASH_DSN when compiling, e.g. in CMAKE_CXX_FLAGS), empty
// by default, which means the reporter never starts. Once started it installs
// the crash handlers (telemetry/crash_handler.hpp) for the rest of the run and
// sends a report left by an earlier crash from a thread of its own.
//
// Thread-safety: call start_crash_reporter once, from the main thread, before
// other threads start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/web_request.hpp"

namespace tavilund {

// The build's DSN ("" when none was set).
std::string_view build_crash_dsn();

// Whether `consent_text` allows crash reports: exactly "on".
bool crash_reports_allowed(std::string_view consent_text);

struct CrashReporterSettings {
  std::string dsn = std::string(build_crash_dsn());
  std::string consent;  // the consent text read at start
  std::string release;
  std::filesystem::path pending_file;
  UrlPolicy url_policy;  // tests only: loopback http
};

enum class CrashReporterStart { Started, NoConsent, NoDsn, Failed };

// Starts the reporter as described above. The default settings read the
// consent file, the release name and the pending file's usual place.
CrashReporterStart start_crash_reporter(const CrashReporterSettings& settings);
CrashReporterStart start_crash_reporter();

}  // namespace tavilund
