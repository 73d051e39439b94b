// The native crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) or an uncaught exception it writes a small report to the
// pending-report file, then lets the process die as it would have.
//
// The report holds only the signal number or the exception's type name, the
// return addresses of the crashing thread's stack and the release name:
//
//   tavilund-crash 1
//   release tavilund@1.1.3
//   signal 11                      (or: exception St12length_error)
//   frame 0x55d0c0ffee12           (innermost first, at most 64)
//
// No memory contents, environment, arguments, paths or command data. The
// signal handler only uses async-signal-safe calls (open, write, close,
// backtrace after it was primed at install time) on an alternate stack, so
// it also works after a stack overflow.
//
// Thread-safety: install once, from the main thread, before other threads
// start; the handler then serves every thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tavilund {

// The most frames a report holds: the handler writes at most these, the
// sender reads no more.
inline constexpr std::size_t kCrashReportMaxFrames = 64;

// "<roaming app data>/tavilund/pending-crash.txt", or empty when unknown.
std::filesystem::path pending_crash_report_path();

// Installs the handlers writing to `pending_file` with `release`. Returns
// false when they could not be installed (a path or release too long).
bool install_crash_handlers(const std::filesystem::path& pending_file, const std::string& release);

}  // namespace tavilund
