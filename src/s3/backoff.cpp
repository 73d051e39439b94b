#include "s3/backoff.hpp"

#include <algorithm>

namespace tavilund {

std::chrono::milliseconds backoff_delay(const BackoffPolicy& policy, int failed_attempt) {
  std::chrono::milliseconds delay = std::max(policy.initial, std::chrono::milliseconds(0));
  for (int n = 1; n < failed_attempt; ++n) {
    if (delay >= policy.cap) break;
    delay *= 2;
  }
  return std::min(delay, policy.cap);
}

std::chrono::milliseconds contention_delay(const ContentionPause& pause, std::uint8_t random) {
  const unsigned spread = static_cast<unsigned>(pause.spread_ms) + 1;
  return pause.base + std::chrono::milliseconds(random % spread);
}

}  // namespace tavilund
