#include "s3/with_retry.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"

namespace tavilund {

std::string retry_line(int attempt, int limit, const std::string& failure_text) {
  return fmt::format("S3 retry {}/{}: {}", attempt, limit, failure_text);
}

void log_retry(int attempt, int limit, const std::string& failure_text) {
  log_line(retry_line(attempt, limit, failure_text));
}

}  // namespace tavilund
