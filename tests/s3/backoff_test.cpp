#include "s3/backoff.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

using std::chrono::milliseconds;

struct Case {
  BackoffPolicy policy;
  int failed_attempt;
  milliseconds expected;
};

TEST(Backoff, DoublesFromTheInitialWaitUpToTheCap) {
  const Case cases[] = {
      {kClientBackoff, 1, milliseconds(1000)},
      {kClientBackoff, 2, milliseconds(2000)},
      {kClientBackoff, 3, milliseconds(4000)},
      {kClientBackoff, 5, milliseconds(16000)},
      {kClientBackoff, 6, milliseconds(20000)},
      {kClientBackoff, 1000, milliseconds(20000)},  // no overflow
      {kClientBackoff, 0, milliseconds(1000)},
      {kObjectRetryBackoff, 1, milliseconds(100)},
      {kObjectRetryBackoff, 2, milliseconds(200)},
      {{milliseconds(3), milliseconds(5)}, 3, milliseconds(5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backoff_delay(c.policy, c.failed_attempt), c.expected) << c.failed_attempt;
  }
}

TEST(Backoff, AContentionPauseIsItsBasePlusTheRandomByteWithinItsSpread) {
  struct Pause {
    std::uint8_t random;
    milliseconds expected;
  };
  const Pause cases[] = {
      {0, milliseconds(10)},  {1, milliseconds(11)},   {31, milliseconds(41)},
      {32, milliseconds(10)}, {200, milliseconds(18)}, {255, milliseconds(41)},
  };
  for (const Pause& c : cases) {
    EXPECT_EQ(contention_delay(kContentionPause, c.random), c.expected) << int(c.random);
  }
  EXPECT_EQ(contention_delay({milliseconds(5), 0}, 77), milliseconds(5));
  EXPECT_EQ(contention_delay({milliseconds(0), 255}, 255), milliseconds(255));
}

}  // namespace
}  // namespace tavilund
