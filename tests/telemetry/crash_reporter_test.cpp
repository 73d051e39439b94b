/*
 * Follows a crash report from the handler that writes it to the sender that posts it. Handler
 * tests fork a child that crashes, then read the pending file it left behind; sender tests write
 * such a file themselves and post it to a local fault server. The pending file is the link between
 * the two halves, and whether it still exists afterwards shows if a report was kept. The last test
 * joins both parts behind the consent check, running reporter and server together in a child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fault_server.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/consent.hpp"
#include "telemetry/crash_handler.hpp"
#include "telemetry/crash_reporter.hpp"
#include "telemetry/crash_sender.hpp"

namespace tavilund {
namespace {

using testing::FaultResponse;
using testing::FaultServer;
using testing::TempDir;

// Has the form parse_crash_dsn accepts, 32 lowercase hex digits; a shorter key or one with
// capitals is refused below.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a plain http DSN for the loopback server. It parses, but sending to it also needs a
// UrlPolicy with allow_loopback_http set.
std::string test_dsn(const FaultServer& server) {
  return "http://" + std::string(kKey) + "@127.0.0.1:" + std::to_string(server.port()) +
         "/1234567890123456";
}

// Runs `body` in a child process and returns how it ended: its exit code, or
// 128 + the signal that killed it. Crash handlers and aborts stay out of the
// test process.
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // If body returns, the child must leave through _exit: otherwise it would go on running the
    // remaining tests, and its copy of the fixture would delete the temporary folder the parent
    // still needs.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by SIGSEGV gives 128 + 11 = 139. Exit codes keep just their low 8 bits, so a
  // result passed back this way has to stay below 256, and below 128 to be told apart from a
  // signal.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(CrashDsn, GivesTheEnvelopeAddressOfTheDsnForm) {
  const std::string dsn =
      "https://" + std::string(kKey) + "@o1.ingest.example.test/1234567890123456";
  auto parsed = parse_crash_dsn(dsn);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->public_key, kKey);
  EXPECT_EQ(parsed->envelope_url, "https://o1.ingest.example.test/api/1234567890123456/envelope/");
  // Each entry breaks one part of the form: nothing at all, the scheme, the key length, a project
  // that is not a number, an empty host, an extra path segment, no key, and capitals in the key.
  for (const std::string& bad : std::vector<std::string>{
           std::string(""), "ftp://" + std::string(kKey) + "@h/1", "https://short@h/1",
           "https://" + std::string(kKey) + "@h/abc", "https://" + std::string(kKey) + "@/1",
           "https://" + std::string(kKey) + "@h/1/2", "https://h/1",
           "https://0123456789ABCDEF0123456789abcdef@h/1"}) {
    EXPECT_FALSE(parse_crash_dsn(bad)) << bad;
  }
  EXPECT_TRUE(build_crash_dsn().empty());  // this build reports nothing
}

// The tests that fork keep the test process to one thread: a child forked
// while another thread holds the allocator's lock would wait for it forever.
class CrashHandlerTest : public ::testing::Test {
 protected:
  TempDir dir_{"crash"};
  // Built from dir_, so it must stay declared after it. The tavilund folder does not exist yet; a
  // test creates it before anything writes here.
  std::filesystem::path pending_ = dir_ / "tavilund" / "pending-crash.txt";
};

// The server is added here and not in the base fixture, because the tests of the base fixture
// fork.
class CrashReporterTest : public CrashHandlerTest {
 protected:
  FaultServer server_;
};

TEST_F(CrashHandlerTest, AFatalSignalLeavesOnlySignalFramesAndRelease) {
  const int ended = in_child([&] {
    ::setenv("TAVILUND_TEST_SECRET", "hunter2-in-the-environment", 1);
    std::filesystem::create_directories(pending_.parent_path());
    // Exit code 2 makes a failed installation show up as itself in the check on how the child
    // ended, not as a missing report.
    if (!install_crash_handlers(pending_, "tavilund@1.1.3")) ::_exit(2);
    ::raise(SIGSEGV);
  });
  EXPECT_EQ(ended, 128 + SIGSEGV);  // still dies of its signal
  const std::string text = slurp(pending_);
  // Searching backwards from position 0 can match just at the start, so this is a prefix check.
  // The text after "0x" is left open because frame addresses differ between runs.
  EXPECT_EQ(text.rfind("tavilund-crash 1\nrelease tavilund@1.1.3\nsignal 11\nframe 0x", 0), 0u)
      << text;
  // The variable was set in the child before the crash, so finding its value would mean the
  // environment had leaked into the report. The next check does the same for the temporary
  // folder's path.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find(dir_.path().string()), std::string::npos);
  auto report = parse_crash_report(text);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signal_number, SIGSEGV);
  EXPECT_FALSE(report->frames.empty());
}

TEST_F(CrashHandlerTest, AnUncaughtExceptionIsReportedByTypeWithoutItsMessage) {
  const int ended = in_child([&] {
    std::filesystem::create_directories(pending_.parent_path());
    if (!install_crash_handlers(pending_, "tavilund@1.1.3")) ::_exit(2);
    // Nothing on the new thread catches this, so std::terminate runs and the process ends with
    // SIGABRT. It also shows that the handler covers threads other than the main one.
    std::thread([] { throw std::length_error("secret /home/member/plan.xlsx"); }).join();
  });
  EXPECT_EQ(ended, 128 + SIGABRT);
  const std::string text = slurp(pending_);
  auto report = parse_crash_report(text);
  ASSERT_TRUE(report) << text;
  // The mangled name of std::length_error: St for std, then the 12 letters of length_error.
  EXPECT_EQ(report->exception_type, "St12length_error");
  // The process does die of SIGABRT, but the report must describe the exception alone and not add
  // the abort that follows it.
  EXPECT_FALSE(report->signal_number);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("plan.xlsx"), std::string::npos);
}

TEST(CrashEnvelope, IsWrittenByteForByteInTheProtocolsKeyOrder) {
  const CrashDsn dsn{"k", "https://h/api/1/envelope/", "https://k@h/1"};
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* label;
    CrashReport report;
    std::string event;
  };
  // Frames go in as 0x1, 0x2 and come out as 0x2, 0x1, since the report lists the innermost first
  // and the envelope the outermost. A report without frames still carries an empty frames list.
  const Case cases[] = {
      {"a signal",
       {"tavilund@1.1.3", 11, std::nullopt, {"0x1", "0x2"}},
       R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":1700000000,)"
       R"("platform":"native","level":"fatal","release":"tavilund@1.1.3","exception":{"values":[)"
       R"({"type":"SIGSEGV","value":"Fatal signal 11","mechanism":{"type":"signalhandler",)"
       R"("handled":false,"meta":{"signal":{"number":11,"name":"SIGSEGV"}}},"stacktrace":)"
       R"({"frames":[{"instruction_addr":"0x2"},{"instruction_addr":"0x1"}]}}]}})"},
      {"an exception without frames",
       {"tavilund@1.1.3", std::nullopt, "St9bad_alloc", {}},
       R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":1700000000,)"
       R"("platform":"native","level":"fatal","release":"tavilund@1.1.3","exception":{"values":[)"
       R"({"type":"St9bad_alloc","value":"Uncaught exception","mechanism":{"type":"terminate",)"
       R"("handled":false},"stacktrace":{"frames":[]}}]}})"},
  };
  for (const auto& c : cases) {
    // An envelope is three lines: its header, the item header and the event. The length counts the
    // bytes of the event without its closing line feed, and sent_at is the same moment as the
    // event's timestamp, 1700000000, written as UTC text.
    EXPECT_EQ(crash_envelope(c.report, dsn, id, 1700000000),
              R"({"event_id":"0123456789abcdef0123456789abcdef","sent_at":"2023-11-14T22:13:20Z",)"
              R"("dsn":"https://k@h/1"})"
              "\n"
              R"({"type":"event","length":)" +
                  std::to_string(c.event.size()) + "}\n" + c.event + "\n")
        << c.label;
  }
}

TEST_F(CrashReporterTest, SendsThePendingReportAsAnEnvelopeAndRemovesIt) {
  std::filesystem::create_directories(pending_.parent_path());
  // The last line has no line feed, as when a process dies while writing. The report must still be
  // sent, with the three complete frames.
  std::ofstream(pending_) << "tavilund-crash 1\nrelease tavilund@1.1.3\nsignal 11\n"
                             "frame 0x1111\nframe 0x2222\nframe 0x3333\nframe 0x44";  // cut off
  const auto dsn = parse_crash_dsn(test_dsn(server_));
  ASSERT_TRUE(dsn);
  UrlPolicy loopback;
  loopback.allow_loopback_http = true;
  EXPECT_EQ(send_pending_crash_report(pending_, *dsn, loopback), PendingOutcome::Sent);
  EXPECT_FALSE(std::filesystem::exists(pending_));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/1234567890123456/envelope/");
  EXPECT_EQ(r.header("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(r.header("x-sentry-auth"), "Sentry sentry_version=7, sentry_key=" + std::string(kKey) +
                                           ", sentry_client=tavilund-native/1");

  // None of the JSON contains a raw line feed, so splitting the body at line ends gives back the
  // three parts.
  std::istringstream lines(r.body);
  std::string head_line, item_line, event_line;
  std::getline(lines, head_line);
  std::getline(lines, item_line);
  std::getline(lines, event_line);
  const auto head = nlohmann::json::parse(head_line);
  const auto item = nlohmann::json::parse(item_line);
  const auto event = nlohmann::json::parse(event_line);
  EXPECT_EQ(head["dsn"], test_dsn(server_));
  EXPECT_EQ(head["event_id"], event["event_id"]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], event_line.size());
  // Comparing the full key list, not single keys, makes the test fail when a new field is added to
  // the event, so nothing more can be sent unnoticed.
  std::vector<std::string> keys;
  for (const auto& [k, v] : event.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "exception", "level", "platform", "release",
                                            "timestamp"}));
  EXPECT_EQ(event["release"], "tavilund@1.1.3");
  EXPECT_EQ(event["level"], "fatal");
  const auto& value = event["exception"]["values"][0];
  EXPECT_EQ(value["type"], "SIGSEGV");
  EXPECT_EQ(value["mechanism"]["meta"]["signal"]["number"], 11);
  // Outermost first; the cut-off last line is not a frame.
  EXPECT_EQ(value["stacktrace"]["frames"],
            nlohmann::json::parse(R"([{"instruction_addr":"0x3333"},{"instruction_addr":"0x2222"},
                                      {"instruction_addr":"0x1111"}])"));
}

TEST_F(CrashReporterTest, KeepsTheReportWhileTheServiceIsBusyAndDropsWhatItRefuses) {
  const auto dsn = parse_crash_dsn(test_dsn(server_));
  UrlPolicy loopback;
  loopback.allow_loopback_http = true;
  const std::string report = "tavilund-crash 1\nrelease tavilund@1.1.3\nexception St9bad_alloc\n";
  std::filesystem::create_directories(pending_.parent_path());
  // Busy answers, 503 and 429, leave the file for a later try, while 400 is final and removes it
  // just as success does. The 200 case comes last so that no file is left for the NothingPending
  // check after the loop.
  const struct {
    int status;
    PendingOutcome outcome;
  } cases[] = {{503, PendingOutcome::Kept},
               {429, PendingOutcome::Kept},
               {400, PendingOutcome::Discarded},
               {200, PendingOutcome::Sent}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Written anew in each round, because a discarded or sent report has removed the file.
    std::ofstream(pending_, std::ios::trunc) << report;
    FaultResponse answer;
    answer.status = c.status;
    server_.script({answer});
    EXPECT_EQ(send_pending_crash_report(pending_, *dsn, loopback), c.outcome);
    EXPECT_EQ(std::filesystem::exists(pending_), c.outcome == PendingOutcome::Kept);
  }
  // The three calls after this point must end without a request, which the last check proves by
  // comparing the count again.
  const auto before = server_.requests().size();
  EXPECT_EQ(send_pending_crash_report(pending_, *dsn, loopback), PendingOutcome::NothingPending);
  // A single line outside the report format rejects the whole file, so stray text such as an
  // environment variable is dropped and not sent.
  std::ofstream(pending_) << "tavilund-crash 1\nrelease x\nsignal 11\nPATH=/usr/bin\n";
  EXPECT_EQ(send_pending_crash_report(pending_, *dsn, loopback), PendingOutcome::Discarded);
  EXPECT_FALSE(std::filesystem::exists(pending_));
  // Without the test seam a plain http DSN is not used: the report waits.
  std::ofstream(pending_) << report;
  EXPECT_EQ(send_pending_crash_report(pending_, *dsn), PendingOutcome::Kept);
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(CrashHandlerTest, StartsOnlyWhenTheConsentTextIsExactlyOn) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv can invalidate the pointer; from here on, old serves just to tell whether
  // the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  const auto consent_file = dir_ / "tavilund" / "telemetry.txt";
  std::filesystem::create_directories(consent_file.parent_path());
  const struct {
    const char* name;
    std::optional<std::string> content;
    CrashReporterStart expected;
  } cases[] = {
      {"on with blanks and a line end", std::string(" on\n"), CrashReporterStart::Started},
      {"upper case", std::string("ON"), CrashReporterStart::NoConsent},
      {"capitalised", std::string("On"), CrashReporterStart::NoConsent},
      {"yes", std::string("yes"), CrashReporterStart::NoConsent},
      {"off", std::string("off"), CrashReporterStart::NoConsent},
      {"missing", std::nullopt, CrashReporterStart::NoConsent},
      {"not UTF-8", std::string("on\xff"), CrashReporterStart::NoConsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous round's answer, which the "missing" case depends on.
    std::filesystem::remove(consent_file);
    if (c.content) std::ofstream(consent_file, std::ios::binary) << *c.content;
    std::ofstream(pending_, std::ios::trunc) << "tavilund-crash 1\nrelease r\nsignal 6\n";
    // The child runs the service it reports to and ends with
    // 10 * the start outcome + the number of reports it received.
    const int ended = in_child([&] {
      // Created after the fork, because a child gets a copy of the forking thread alone and a
      // server started in the parent would not run here.
      FaultServer server;
      CrashReporterSettings settings;
      settings.consent = read_telemetry_consent();
      settings.dsn = test_dsn(server);
      settings.release = release_name();
      settings.pending_file = pending_;
      settings.url_policy.allow_loopback_http = true;
      const auto started = start_crash_reporter(settings);
      // A started reporter sends the earlier report from its own thread.
      for (int i = 0;
           i < 6000 && started == CrashReporterStart::Started && std::filesystem::exists(pending_);
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::_exit(10 * static_cast<int>(started) + static_cast<int>(server.requests().size()));
    });
    const bool started = c.expected == CrashReporterStart::Started;
    // Without consent the units digit must be 0, so a report sent in spite of the refusal would
    // change the exit code.
    EXPECT_EQ(ended, 10 * static_cast<int>(c.expected) + (started ? 1 : 0));
    EXPECT_EQ(std::filesystem::exists(pending_), !started);
  }
  // No DSN in the build: nothing starts even with consent.
  CrashReporterSettings no_dsn;
  no_dsn.consent = "on";
  no_dsn.dsn = "";
  // Called in the test process itself, without a fork, since no reporter is expected to start.
  EXPECT_EQ(start_crash_reporter(no_dsn), CrashReporterStart::NoDsn);
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tavilund
