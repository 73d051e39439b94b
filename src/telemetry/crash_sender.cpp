#include "telemetry/crash_sender.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/random.hpp"
#include "lib/local_file.hpp"
#include "lib/log.hpp"
#include "telemetry/crash_handler.hpp"

namespace tavilund {
namespace {

constexpr std::uint64_t kMaxReportBytes = 64 * 1024;

bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
bool host_text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}
bool identifier(std::string_view s) {
  if (s.empty() || s.size() > 200) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

const char* signal_name(int s) {
  switch (s) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "SIGNAL";
  }
}

std::string new_event_id() {
  const Bytes raw = random_bytes(16);
  std::string id;
  for (auto b : raw) id += fmt::format("{:02x}", b);
  return id;
}

std::string rfc3339(long long unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::optional<CrashDsn> parse_crash_dsn(std::string_view dsn) {
  std::string_view rest = dsn;
  std::string scheme;
  if (rest.substr(0, 8) == "https://") {
    scheme = "https";
    rest.remove_prefix(8);
  } else if (rest.substr(0, 7) == "http://") {
    scheme = "http";
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) {
    return std::nullopt;
  }
  const auto key = rest.substr(0, at);
  const auto host = rest.substr(at + 1, slash - at - 1);
  const auto project = rest.substr(slash + 1);
  if (key.size() != 32 || !lower_hex(key) || !host_text(host) || !digits(project)) {
    return std::nullopt;
  }
  return CrashDsn{std::string(key), fmt::format("{}://{}/api/{}/envelope/", scheme, host, project),
                  std::string(dsn)};
}

std::optional<CrashReport> parse_crash_report(std::string_view text) {
  CrashReport report;
  bool header = false;
  bool has_release = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) break;  // a cut-off last line is dropped
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (!header) {
      if (line != "tavilund-crash 1") return std::nullopt;
      header = true;
    } else if (line.substr(0, 8) == "release ") {
      report.release = std::string(line.substr(8));
      has_release = !report.release.empty();
    } else if (line.substr(0, 7) == "signal " && digits(line.substr(7)) && line.size() < 12) {
      report.signal_number = std::stoi(std::string(line.substr(7)));
    } else if (line.substr(0, 10) == "exception " && identifier(line.substr(10))) {
      report.exception_type = std::string(line.substr(10));
    } else if (line.substr(0, 8) == "frame 0x" && line.size() > 8 && line.size() <= 24 &&
               lower_hex(line.substr(8))) {
      if (report.frames.size() < kCrashReportMaxFrames) report.frames.emplace_back(line.substr(6));
    } else {
      return std::nullopt;
    }
  }
  if (!header || !has_release ||
      report.signal_number.has_value() == report.exception_type.has_value()) {
    return std::nullopt;
  }
  return report;
}

std::string crash_envelope(const CrashReport& report, const CrashDsn& dsn,
                           std::string_view event_id, long long unix_seconds) {
  using json = nlohmann::ordered_json;
  json frames = json::array();
  for (auto it = report.frames.rbegin(); it != report.frames.rend(); ++it) {
    frames.push_back({{"instruction_addr", *it}});
  }
  json value;
  if (report.signal_number) {
    const int s = *report.signal_number;
    value = {{"type", signal_name(s)},
             {"value", fmt::format("Fatal signal {}", s)},
             {"mechanism",
              {{"type", "signalhandler"},
               {"handled", false},
               {"meta", {{"signal", {{"number", s}, {"name", signal_name(s)}}}}}}}};
  } else {
    value = {{"type", *report.exception_type},
             {"value", "Uncaught exception"},
             {"mechanism", {{"type", "terminate"}, {"handled", false}}}};
  }
  value["stacktrace"] = {{"frames", frames}};
  const json event = {
      {"event_id", event_id},      {"timestamp", unix_seconds},
      {"platform", "native"},      {"level", "fatal"},
      {"release", report.release}, {"exception", {{"values", json::array({value})}}}};
  const std::string payload = event.dump();
  const json head = {{"event_id", event_id}, {"sent_at", rfc3339(unix_seconds)}, {"dsn", dsn.text}};
  const json item = {{"type", "event"}, {"length", payload.size()}};
  return head.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

PendingOutcome send_pending_crash_report(const std::filesystem::path& pending_file,
                                         const CrashDsn& dsn, const UrlPolicy& policy) {
  auto bytes = read_regular_file(pending_file, kMaxReportBytes);
  if (!bytes.ok()) {
    std::error_code ec;
    if (!std::filesystem::exists(pending_file, ec)) return PendingOutcome::NothingPending;
    std::filesystem::remove(pending_file, ec);
    return PendingOutcome::Discarded;
  }
  const auto report = parse_crash_report(to_string(*bytes));
  std::error_code ec;
  if (!report) {
    std::filesystem::remove(pending_file, ec);
    return PendingOutcome::Discarded;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  WebPost post;
  post.url = dsn.envelope_url;
  post.policy = policy;
  post.headers = {
      {"Content-Type", "application/x-sentry-envelope"},
      {"X-Sentry-Auth",
       fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=tavilund-native/1",
                   dsn.public_key)}};
  post.body = crash_envelope(*report, dsn, new_event_id(), static_cast<long long>(now));
  auto status = web_post(post);
  if (!status.ok()) {
    log_line("crash report not sent; kept for the next start");
    return PendingOutcome::Kept;
  }
  const long code = *status;
  if (code == 429 || code >= 500 || code < 200) return PendingOutcome::Kept;
  std::filesystem::remove(pending_file, ec);
  return code < 300 ? PendingOutcome::Sent : PendingOutcome::Discarded;
}

}  // namespace tavilund
