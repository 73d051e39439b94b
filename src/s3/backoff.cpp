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

}  // namespace tavilund
