/*
 * Checks two helpers that run several calls side by side and wait for all of them. at_once answers
 * one result per call, and a throw becomes a failure of that call alone. all_at_once wraps the
 * answers in a single result, which fails as a whole when a call threw. With both, an error that a
 * call returns itself is handed on as that call's answer.
 */
#include "lib/side_by_side.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "lib/errors.hpp"
#include "sync_points.hpp"

namespace tavilund {
namespace {

using testing::Rendezvous;

TEST(AtOnce, RunsTheCallsTogetherAndAnswersEachResultInTheOrderOfTheCalls) {
  // Each call waits until all three have started: this only ends when they
  // run at once.
  Rendezvous all_started(3);
  std::atomic<bool> void_ran{false};
  // The bindings follow the order of the calls. The third call returns nothing and still gets a
  // result, so that a throw in it could be reported.
  auto [number, text, plain] = at_once(
      [&]() -> Result<int, IoError> {
        EXPECT_TRUE(all_started.arrive_and_wait());
        return 7;
      },
      [&]() -> Result<std::string, S3Error> {
        EXPECT_TRUE(all_started.arrive_and_wait());
        return err(S3Error::not_found("k"));
      },
      [&] {
        EXPECT_TRUE(all_started.arrive_and_wait());
        void_ran = true;
      });
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(*number, 7);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().is_not_found());
  EXPECT_TRUE(plain.ok());
  EXPECT_TRUE(void_ran.load());
}

TEST(AtOnce, ACallThatThrowsAnswersABackgroundTaskFailureInItsOwnErrorType) {
  std::atomic<int> ended{0};
  // The same failure reads differently by error type: S3Error and AppError put their own words in
  // front, while IoError and the call without a return value give the bare text.
  auto [s3, app, io, plain, fine] = at_once(
      []() -> Result<int, S3Error> { throw std::runtime_error("s3"); },
      []() -> Result<int, AppError> { throw std::runtime_error("app"); },
      []() -> Result<int, IoError> { throw std::runtime_error("io"); },
      [] { throw std::runtime_error("plain"); },
      [&]() -> Result<int, IoError> {
        ++ended;
        return 1;
      });
  ASSERT_FALSE(s3.ok());
  EXPECT_TRUE(s3.error().is_operation_failed());
  EXPECT_EQ(display(s3.error()), "S3 operation failed: background task failed");
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(display(app.error()), "IO error: background task failed");
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(display(io.error()), "background task failed");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(display(plain.error()), "background task failed");
  ASSERT_TRUE(fine.ok());
  // The four throwing calls did not keep the fifth from running.
  EXPECT_EQ(ended.load(), 1);
}

TEST(AllAtOnce, AnswersEveryCallsOwnValueOrNoneWhenOneThrew) {
  // The conflict is returned, not thrown, so the outer result is still ok.
  auto answered = all_at_once([]() -> Result<int, S3Error> { return err(S3Error::conflict()); },
                              [] { return std::string("plain"); }, [] {});
  ASSERT_TRUE(answered.ok());
  auto& [failed, text, unit] = *answered;
  // A request's own failure is its answer, kept for its step to judge.
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is_conflict());
  EXPECT_EQ(text, "plain");
  // A call that returns nothing is represented by kOk, which keeps the positions of the others.
  EXPECT_EQ(unit, kOk);

  std::atomic<int> ran{0};
  auto thrown = all_at_once(
      [&]() -> Result<int, S3Error> {
        ++ran;
        return 1;
      },
      [&] {
        ++ran;
        throw std::runtime_error("bad");
      },
      [&] { ++ran; });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(display(thrown.error()), "background task failed");
  // The throwing call counts itself before it throws, hence three and not two.
  EXPECT_EQ(ran.load(), 3) << "the other calls still ran to their end";
}

}  // namespace
}  // namespace tavilund
