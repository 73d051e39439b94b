#include "s3/bucket_access.hpp"

#include "s3/detail/list_page.hpp"
#include "s3/friendly_s3_error.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund {

Status<S3Error> test_bucket_access(const S3Storage& storage) {
  auto listed = detail::list_objects_page(storage, "", std::nullopt, 1);
  if (!listed.ok()) return err(S3Error::operation_failed(friendly_s3_error(listed.error())));

  auto written = put_object(storage, kConnectionTestKey, to_bytes("ok"), false);
  if (!written.ok()) {
    S3Error& e = written.error();
    if (auto* failed = std::get_if<S3Error::OperationFailed>(&e.v)) {
      return err(S3Error::operation_failed(
          "Bucket is readable but not writable. Check your IAM permissions. (" + failed->message +
          ")"));
    }
    return err(std::move(e));
  }

  (void)delete_object(storage, kConnectionTestKey);
  return kOk;
}

}  // namespace tavilund
