/*
 * Turns the text of a pending crash file into one HTTP post and decides from the answer whether
 * the file stays. send_pending_crash_report reads the file, parse_crash_report checks it strictly
 * line by line, crash_envelope builds the body from the structs and their JSON records, and the
 * address and key come from a CrashDsn parsed beforehand. The file is the only state kept between
 * runs: it is removed once it proves unusable or the service gives a final answer, and otherwise
 * waits for the next start.
 */
#include "telemetry/crash_sender.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "crypto/random.hpp"
#include "lib/json_reader.hpp"
#include "lib/local_file.hpp"
#include "lib/log.hpp"
#include "telemetry/crash_handler.hpp"

namespace tavilund {
namespace {

// Ample for a full report: 64 frame lines of at most 25 bytes, newline included, take 1600 bytes.
constexpr std::uint64_t kMaxReportBytes = std::uint64_t{64} * 1024;

// An empty text passes, so callers check the length themselves.
bool lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
// Unlike lower_hex, this refuses an empty text, so a DSN without a project number fails.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
// The colon admits a port. Since '/', '?' and '@' are refused, the host cannot bring a path or
// query of its own into the envelope address.
bool host_text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  return true;
}
// Fits a mangled type name such as "St12length_error", 1 to 200 characters long.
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
    // The number is still sent in the event's value and meta, so a signal without a name here
    // stays recognisable.
    default:
      return "SIGNAL";
  }
}

std::string new_event_id() {
  const Bytes raw = random_bytes(16);
  std::string id;
  // Two digits per byte, with a leading zero where needed (10 becomes "0a"), so 16 bytes always
  // give 32 digits.
  for (auto b : raw) id += fmt::format("{:02x}", b);
  return id;
}

std::string rfc3339(long long unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r fills the caller's own buffer, which suits a function that may run on any thread;
  // plain gmtime shares a static one.
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: 86400 gives
  // "1970-01-02T00:00:00Z".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The envelope's records, in the order of the protocol's own examples.
struct EnvelopeHead {
  std::string event_id;
  std::string sent_at;
  std::string dsn;
};
struct EnvelopeItem {
  std::string type;
  // Bytes of the payload alone, without the newline that follows it.
  std::uint64_t length = 0;
};
struct CrashSignal {
  int number = 0;
  std::string name;
};
struct CrashMeta {
  CrashSignal signal;
};
struct CrashMechanism {
  std::string type;
  bool handled = false;
  std::optional<CrashMeta> meta;  // a signal's
};
struct CrashFrame {
  std::string instruction_addr;
};
struct CrashStacktrace {
  std::vector<CrashFrame> frames;  // outermost first
};
struct ExceptionValue {
  std::string type;
  std::string value;
  CrashMechanism mechanism;
  CrashStacktrace stacktrace;
};
struct CrashException {
  std::vector<ExceptionValue> values;
};
// platform and level keep their defaults; crash_envelope fills in the rest.
struct EnvelopeEvent {
  std::string event_id;
  std::int64_t timestamp = 0;
  std::string platform = "native";
  std::string level = "fatal";
  std::string release;
  CrashException exception;
};

// Each record is a function-local static, built once on first use, which the language makes
// thread-safe. A new struct member reaches the JSON only when it also gets a field here.
const json::Record<EnvelopeHead>& envelope_head_record() {
  static const auto r = json::Record<EnvelopeHead>("EnvelopeHead")
                            .field("event_id", &EnvelopeHead::event_id)
                            .field("sent_at", &EnvelopeHead::sent_at)
                            .field("dsn", &EnvelopeHead::dsn);
  return r;
}

const json::Record<EnvelopeItem>& envelope_item_record() {
  static const auto r = json::Record<EnvelopeItem>("EnvelopeItem")
                            .field("type", &EnvelopeItem::type)
                            .field("length", &EnvelopeItem::length);
  return r;
}

const json::Record<ExceptionValue>& exception_value_record() {
  // Built from the inside out, because each outer record takes the inner one as an argument.
  static const auto signal = json::Record<CrashSignal>("CrashSignal")
                                 .field("number", &CrashSignal::number)
                                 .field("name", &CrashSignal::name);
  static const auto meta =
      json::Record<CrashMeta>("CrashMeta").field("signal", &CrashMeta::signal, signal);
  static const auto mechanism =
      json::Record<CrashMechanism>("CrashMechanism")
          .field("type", &CrashMechanism::type)
          .field("handled", &CrashMechanism::handled)
          .field("meta", &CrashMechanism::meta, meta, json::Missing::Omitted);
  static const auto frame = json::Record<CrashFrame>("CrashFrame")
                                .field("instruction_addr", &CrashFrame::instruction_addr);
  static const auto stacktrace =
      json::Record<CrashStacktrace>("CrashStacktrace")
          .field("frames", &CrashStacktrace::frames, json::vector_of(frame));
  static const auto r = json::Record<ExceptionValue>("ExceptionValue")
                            .field("type", &ExceptionValue::type)
                            .field("value", &ExceptionValue::value)
                            .field("mechanism", &ExceptionValue::mechanism, mechanism)
                            .field("stacktrace", &ExceptionValue::stacktrace, stacktrace);
  return r;
}

const json::Record<EnvelopeEvent>& envelope_event_record() {
  static const auto exception =
      json::Record<CrashException>("CrashException")
          .field("values", &CrashException::values, json::vector_of(exception_value_record()));
  static const auto r = json::Record<EnvelopeEvent>("EnvelopeEvent")
                            .field("event_id", &EnvelopeEvent::event_id)
                            .field("timestamp", &EnvelopeEvent::timestamp)
                            .field("platform", &EnvelopeEvent::platform)
                            .field("level", &EnvelopeEvent::level)
                            .field("release", &EnvelopeEvent::release)
                            .field("exception", &EnvelopeEvent::exception, exception);
  return r;
}

}  // namespace

std::optional<CrashDsn> parse_crash_dsn(std::string_view dsn) {
  std::string_view rest = dsn;
  std::string scheme;
  // substr shortens itself to what is there, so a DSN of fewer than 8 characters compares unequal
  // instead of throwing.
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
  // Both searches find the first occurrence, so the key ends at the first '@' and the host at the
  // first '/'. A slash ahead of the '@' would make the host's length below wrap around.
  if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) {
    return std::nullopt;
  }
  const auto key = rest.substr(0, at);
  const auto host = rest.substr(at + 1, slash - at - 1);
  // Everything after the first slash must be digits: "42" leads to the path "/api/42/envelope/",
  // while "42/" or "a/42" is refused.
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
      // The first complete line must be exactly this, version number included; a report in another
      // format is refused as a whole.
      if (line != "tavilund-crash 1") return std::nullopt;
      header = true;
    } else if (line.substr(0, 8) == "release ") {
      report.release = std::string(line.substr(8));
      // A later release line replaces an earlier one, and an empty one makes the report invalid
      // again.
      has_release = !report.release.empty();
    } else if (line.substr(0, 7) == "signal " && digits(line.substr(7)) && line.size() < 12) {
      // The length limit leaves at most four digits, so stoi cannot overflow: "signal 9999" has 11
      // characters and passes, "signal 10000" has 12 and the report is refused.
      report.signal_number = std::stoi(std::string(line.substr(7)));
    } else if (line.substr(0, 10) == "exception " && identifier(line.substr(10))) {
      report.exception_type = std::string(line.substr(10));
    } else if (line.substr(0, 8) == "frame 0x" && line.size() > 8 && line.size() <= 24 &&
               lower_hex(line.substr(8))) {
      // Dropping the 6 characters of "frame " keeps the "0x" prefix. The condition allows 1 to 16
      // hex digits, enough for a 64-bit address. Frames beyond the limit are ignored without
      // failing the report.
      if (report.frames.size() < kCrashReportMaxFrames) report.frames.emplace_back(line.substr(6));
    } else {
      // One unknown or malformed line, even a blank one, refuses the whole report, so nothing
      // unexpected from the file gets sent.
      return std::nullopt;
    }
  }
  // Equal has_value results mean that both or neither were given; exactly one must be set, which
  // crash_envelope relies on. Frames may be missing altogether.
  if (!header || !has_release ||
      report.signal_number.has_value() == report.exception_type.has_value()) {
    return std::nullopt;
  }
  return report;
}

std::string crash_envelope(const CrashReport& report, const CrashDsn& dsn,
                           std::string_view event_id, long long unix_seconds) {
  EnvelopeEvent event;
  event.event_id = event_id;
  event.timestamp = unix_seconds;
  event.release = report.release;
  ExceptionValue value;
  // Without a signal number the exception type is read unchecked, so a report built by hand must
  // set one of the two. On Linux, signal 11 gives type "SIGSEGV" and value "Fatal signal 11".
  if (report.signal_number) {
    const int s = *report.signal_number;
    value.type = signal_name(s);
    value.value = fmt::format("Fatal signal {}", s);
    value.mechanism = {"signalhandler", false, CrashMeta{{s, signal_name(s)}}};
  } else {
    value.type = *report.exception_type;
    value.value = "Uncaught exception";
    value.mechanism = {"terminate", false, std::nullopt};
  }
  // The report lists the innermost frame first and the envelope wants it last, hence the walk from
  // the back.
  for (auto it = report.frames.rbegin(); it != report.frames.rend(); ++it) {
    value.stacktrace.frames.push_back({*it});
  }
  event.exception.values.push_back(std::move(value));
  // Written before the item header, which has to state the payload's size.
  const std::string payload = json::write_text(event, envelope_event_record());
  const EnvelopeHead head{std::string(event_id), rfc3339(unix_seconds), dsn.text};
  const EnvelopeItem item{"event", payload.size()};
  return json::write_text(head, envelope_head_record()) + "\n" +
         json::write_text(item, envelope_item_record()) + "\n" + payload + "\n";
}

PendingOutcome send_pending_crash_report(const std::filesystem::path& pending_file,
                                         const CrashDsn& dsn, const UrlPolicy& policy) {
  auto bytes = read_regular_file(pending_file, kMaxReportBytes);
  if (!bytes.ok()) {
    std::error_code ec;
    // A failed read alone does not tell a missing file from an unusable one. One that exists but
    // cannot be read within the limit is removed, so it is not tried at every start.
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
  // The id and time are made for each attempt, so the event carries the time of sending, not of
  // the crash.
  post.body = crash_envelope(*report, dsn, new_event_id(), static_cast<long long>(now));
  auto status = web_post(post);
  // No HTTP status came back, so the report may not have arrived and the file stays.
  if (!status.ok()) {
    log_line("crash report not sent; kept for the next start");
    return PendingOutcome::Kept;
  }
  const long code = *status;
  // 429 and 5xx are passing conditions worth another try. Of the rest, 2xx counts as sent, while
  // 3xx and other 4xx answers such as 400 are final and discard the report.
  if (code == 429 || code >= 500 || code < 200) return PendingOutcome::Kept;
  // Removed only after the answer, so a program that ends during the exchange still has the report
  // at its next start.
  std::filesystem::remove(pending_file, ec);
  return code < 300 ? PendingOutcome::Sent : PendingOutcome::Discarded;
}

}  // namespace tavilund
