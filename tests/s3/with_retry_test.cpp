/*
 * Runs two retry loops on scripted outcomes, recording the waits they ask for instead of sleeping.
 * with_retry repeats operation failures for up to three attempts and logs one line, while
 * with_conflict_retry repeats only conflicts, up to a limit given by the caller, and logs nothing.
 * Both pass the step its number, counted from 1, which picks the scripted outcome.
 */
#include "s3/with_retry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavilund {
namespace {

using std::chrono::milliseconds;

// The sleep hook holds a pointer to this recorder, so the recorder must outlive the options and
// stay where it is.
struct Recorder {
  std::vector<milliseconds> waits;
  S3ClientOptions options() {
    S3ClientOptions o;
    o.sleep = [this](milliseconds d) { waits.push_back(d); };
    return o;
  }
};

struct Case {
  const char* name;
  // Must hold an outcome for each attempt the loop may make, as the lookup is not bounds-checked.
  std::vector<Result<int, S3Error>> outcomes;  // attempt n gets outcomes[n-1]
  int expected_attempts;
  std::vector<milliseconds> expected_waits;
  bool expect_line;
};

// The kind of error with_retry tries again and with_conflict_retry returns at once.
Result<int, S3Error> fail(const char* text) { return err(S3Error::operation_failed(text)); }

TEST(WithRetry, RetriesOnlyOperationFailuresWithGrowingWaitsAndOneLine) {
  std::vector<Case> cases;
  cases.push_back({"success at once", {1}, 1, {}, false});
  cases.push_back({"not found ends at once", {err(S3Error::not_found("k"))}, 1, {}, false});
  cases.push_back({"conflict ends at once", {err(S3Error::conflict())}, 1, {}, false});
  // A first failure waits 100 ms and is not logged.
  cases.push_back({"second attempt succeeds", {fail("a"), 2}, 2, {milliseconds(100)}, false});
  cases.push_back({"third attempt succeeds",
                   {fail("a"), fail("b"), 3},
                   3,
                   {milliseconds(100), milliseconds(200)},
                   true});
  // Three failures give two waits, 100 and 200 ms: nothing is waited for after the last attempt,
  // and its error is returned, not logged.
  cases.push_back({"every attempt fails",
                   {fail("a"), fail("b"), fail("HTTP 403 \xE2\x80\x94 denied")},
                   3,
                   {milliseconds(100), milliseconds(200)},
                   true});
  for (const Case& c : cases) {
    Recorder rec;
    int attempts = 0;
    ::testing::internal::CaptureStderr();
    auto r = with_retry<int>(rec.options(), [&](int n) {
      attempts = n;
      return c.outcomes[static_cast<std::size_t>(n - 1)];
    });
    const std::string err_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(attempts, c.expected_attempts) << c.name;
    EXPECT_EQ(rec.waits, c.expected_waits) << c.name;
    // The line comes with the second failure and carries that attempt's number and text, here "b",
    // without the "S3 operation failed" prefix that display adds.
    EXPECT_EQ(err_text, c.expect_line ? "[tavilund] S3 retry 2/3: b\n" : "") << c.name;
    const auto& last = c.outcomes[static_cast<std::size_t>(c.expected_attempts - 1)];
    ASSERT_EQ(r.ok(), last.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(display(r.error()), display(last.error())) << c.name;
    }
  }
}

TEST(WithRetry, TheLastErrorIsReturnedAndEarlierOnesDropped) {
  Recorder rec;
  auto r = with_retry<int>(rec.options(), [&](int n) { return fail(n == 3 ? "third" : "early"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "S3 operation failed: third");
}

TEST(WithRetry, TheLineKeepsServiceTextOnOneLine) {
  EXPECT_EQ(retry_line(2, 3, "x"), "S3 retry 2/3: x");
  ::testing::internal::CaptureStderr();
  // CR and LF each become one space, hence two spaces in the expected line, while the UTF-8 bytes
  // of the dash pass unchanged.
  log_retry(2, 3, "HTTP 400 \xE2\x80\x94 <a>\r\n</a>");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tavilund] S3 retry 2/3: HTTP 400 \xE2\x80\x94 <a>  </a>\n");
}

TEST(WithConflictRetry, TakesTheStepAgainOnlyAfterAConflictWithAContentionPauseAndNoLine) {
  struct Outcomes {
    const char* name;
    std::vector<Result<int, S3Error>> outcomes;  // step n gets outcomes[n-1]
    int expected_steps;
  };
  const Result<int, S3Error> conflict = err(S3Error::conflict());
  const std::vector<Outcomes> cases = {
      {"success at once", {1}, 1},
      {"a conflict, then success", {conflict, 2}, 2},
      {"a failure that is no conflict ends at once", {fail("denied")}, 1},
      {"a conflict, then another failure", {conflict, err(S3Error::not_found("k"))}, 2},
      {"refused every time", {conflict, conflict, conflict, conflict}, 4},
  };
  for (const Outcomes& c : cases) {
    Recorder rec;
    int steps = 0;
    ::testing::internal::CaptureStderr();
    // The limit is 4 steps. The last case scripts exactly four conflicts, so a fifth step would
    // read past the end.
    auto r = with_conflict_retry<int>(rec.options(), 4, [&](int n) {
      steps = n;
      return c.outcomes[static_cast<std::size_t>(n - 1)];
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(steps, c.expected_steps) << c.name;
    // A pause falls between steps, never after the last: four conflicts make three pauses.
    ASSERT_EQ(rec.waits.size(), static_cast<std::size_t>(c.expected_steps - 1)) << c.name;
    // Pauses are held to a range, 10 to 41 ms, not to fixed values as in with_retry.
    for (const milliseconds w : rec.waits) {
      EXPECT_GE(w, milliseconds(10)) << c.name;
      EXPECT_LE(w, milliseconds(41)) << c.name;
    }
    const auto& last = c.outcomes[static_cast<std::size_t>(c.expected_steps - 1)];
    ASSERT_EQ(r.ok(), last.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(display(r.error()), display(last.error())) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavilund
