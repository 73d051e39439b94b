/*
 * Checks consent, the DSN and the pending path in turn, then installs the handlers and lets a
 * detached thread send any report left by an earlier crash. The overload without arguments gathers
 * the settings and passes them on. No folder is made and no handler installed before those checks
 * pass.
 */
#include "telemetry/crash_reporter.hpp"

#include <thread>

#include "lib/atomic_write.hpp"
#include "lib/log.hpp"
#include "telemetry/consent.hpp"
#include "telemetry/crash_handler.hpp"
#include "telemetry/crash_sender.hpp"

#ifndef TAVILUND_CRASH_DSN
#define TAVILUND_CRASH_DSN ""
#endif

namespace tavilund {

std::string_view build_crash_dsn() { return TAVILUND_CRASH_DSN; }

// The whole text must match, so "On" or "on" with a trailing newline refuses.
bool crash_reports_allowed(std::string_view consent_text) { return consent_text == "on"; }

CrashReporterStart start_crash_reporter(const CrashReporterSettings& settings) {
  if (!crash_reports_allowed(settings.consent)) return CrashReporterStart::NoConsent;
  if (settings.dsn.empty()) return CrashReporterStart::NoDsn;
  const auto dsn = parse_crash_dsn(settings.dsn);
  if (!dsn || settings.pending_file.empty()) {
    log_line("crash reporter not started: its settings are incomplete");
    return CrashReporterStart::Failed;
  }
  (void)create_folders(settings.pending_file.parent_path(), 0700);
  if (!install_crash_handlers(settings.pending_file, settings.release)) {
    log_line("crash reporter not started: the handlers could not be installed");
    return CrashReporterStart::Failed;
  }
  try {
    // The lambda owns copies because the detached thread can outlive `settings`, a local of the
    // overload below.
    std::thread([dsn = *dsn, file = settings.pending_file, policy = settings.url_policy] {
      (void)send_pending_crash_report(file, dsn, policy);
    }).detach();
  } catch (const std::system_error&) {
    // The handlers are already installed here, so the result is still Started.
    log_line("crash reporter: the earlier report is kept for the next start");
  }
  return CrashReporterStart::Started;
}

CrashReporterStart start_crash_reporter() {
  CrashReporterSettings settings;
  settings.consent = read_telemetry_consent();
  settings.release = release_name();
  settings.pending_file = pending_crash_report_path();
  return start_crash_reporter(settings);
}

}  // namespace tavilund
