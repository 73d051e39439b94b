#include "s3/read_limits.hpp"

#include <fmt/format.h>

namespace tavilund {

S3Error too_large_error(const ReadLimit& limit) {
  return S3Error::final_failure(
      fmt::format("{} is larger than the limit of {}", limit.kind, limit.shown));
}

bool is_too_large(const S3Error& e, const ReadLimit& limit) {
  const auto* failed = std::get_if<S3Error::OperationFailed>(&e.v);
  return failed != nullptr && !failed->retryable &&
         failed->message == std::get<S3Error::OperationFailed>(too_large_error(limit).v).message;
}

}  // namespace tavilund
