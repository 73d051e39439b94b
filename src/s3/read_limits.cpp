/*
 * Builds the refusal of an oversized object and recognises it later by the object it carries.
 */
#include "s3/read_limits.hpp"

#include <string>

namespace tavilund {

S3Error too_large_error(const ReadLimit& limit) {
  return S3Error::too_large(limit.object, std::string(limit.kind), std::string(limit.shown));
}

bool is_too_large(const S3Error& e, const ReadLimit& limit) {
  const auto* refused = std::get_if<S3Error::TooLarge>(&e.v);
  // The limit's texts and size play no part; a refusal of another object gives false.
  return refused != nullptr && refused->object == limit.object;
}

}  // namespace tavilund
