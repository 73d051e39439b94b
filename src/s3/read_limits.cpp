#include "s3/read_limits.hpp"

#include <fmt/format.h>

namespace tavilund {

S3Error too_large_error(const ReadLimit& limit) {
  return S3Error::final_failure(
      fmt::format("{} is larger than the limit of {}", limit.kind, limit.shown));
}

}  // namespace tavilund
