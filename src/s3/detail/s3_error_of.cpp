#include "s3/detail/s3_error_of.hpp"

#include "s3/friendly_s3_error.hpp"

namespace tavilund::detail {

S3Error operation_failure(const S3Failure& f) {
  // A certificate or handshake that failed does not get better by asking
  // again, nor does a body whose source failed.
  const bool final = f.is_tls_failure() || f.transport == TransportCondition::BodyFailed;
  return final ? S3Error::final_failure(friendly_s3_error(f), store_fault(f))
               : S3Error::operation_failed(friendly_s3_error(f), store_fault(f));
}

S3Error read_failure(const S3Failure& f) {
  if (f.kind == S3Failure::Kind::BodyRead) {
    return S3Error::operation_failed("Failed to read response body: " + f.description,
                                     store_fault(f));
  }
  return operation_failure(f);
}

}  // namespace tavilund::detail
