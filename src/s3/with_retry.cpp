/*
 * Supplies the retry loops with a randomised pause after a conflict and a log line before the last
 * attempt.
 */
#include "s3/with_retry.hpp"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "crypto/random.hpp"
#include "lib/log.hpp"

namespace tavilund {

std::chrono::milliseconds next_contention_pause() {
  std::uint8_t r = 0;
  // One fresh byte per pause makes colliding writers unlikely to wait equally long and collide
  // again.
  fill_random(std::span<std::uint8_t>(&r, 1));
  return contention_delay(kContentionPause, r);
}

// `attempt` is the one that just failed: 2/3 precedes the third try.
std::string retry_line(int attempt, int limit, const std::string& failure_text) {
  return fmt::format("S3 retry {}/{}: {}", attempt, limit, failure_text);
}

void log_retry(int attempt, int limit, const std::string& failure_text) {
  log_line(retry_line(attempt, limit, failure_text));
}

}  // namespace tavilund
