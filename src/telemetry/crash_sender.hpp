// Sending a pending crash report (telemetry/crash_handler.hpp) to the crash
// report service as one envelope of the Sentry protocol, over libcurl.
//
// The DSN ("https://<public key>@<ingest host>/<project id>") gives the
// envelope address "https://<ingest host>/api/<project id>/envelope/" and the
// key for the "X-Sentry-Auth" header. The envelope carries one event: an id,
// the time, platform "native", level "fatal", the release, and one exception
// value (the signal's name, or the exception's type) with the frames'
// instruction addresses, outermost first. Nothing else: no host name, user,
// environment, modules, memory, paths or arguments.
//
// Thread-safety: the functions may run on any thread; send_pending_crash_report
// blocks for the exchange.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "platform/web_request.hpp"

namespace tavilund {

struct CrashDsn {
  std::string public_key;
  std::string envelope_url;
  std::string text;  // the whole DSN, as the envelope header names it
};

// The DSN's parts, or nothing when `dsn` is not of the form above. Plain http
// is accepted here; the URL policy decides at sending time.
std::optional<CrashDsn> parse_crash_dsn(std::string_view dsn);

struct CrashReport {
  std::string release;
  std::optional<int> signal_number;  // one of the two is set
  std::optional<std::string> exception_type;
  std::vector<std::string> frames;  // "0x…", innermost first
};

// The report of a pending file's text, or nothing when it is not one.
std::optional<CrashReport> parse_crash_report(std::string_view text);

// The envelope's text for `report` with `event_id` (32 hex digits) at
// `unix_seconds`.
std::string crash_envelope(const CrashReport& report, const CrashDsn& dsn,
                           std::string_view event_id, long long unix_seconds);

enum class PendingOutcome {
  NothingPending,  // no file
  Sent,            // accepted by the service; the file is removed
  Discarded,       // not a report, or refused by the service (4xx): removed
  Kept,            // the service could not be reached or was busy: kept for the next start
};

// Sends the report in `pending_file`, if any, and removes it unless it is
// to be tried again.
PendingOutcome send_pending_crash_report(const std::filesystem::path& pending_file,
                                         const CrashDsn& dsn, const UrlPolicy& policy = {});

}  // namespace tavilund
