#include "s3/bucket_access.hpp"

#include "s3/detail/list_page.hpp"
#include "s3/friendly_s3_error.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund {

Status<S3Error> test_bucket_listing(const S3Storage& storage) {
  auto listed = detail::list_objects_page(storage, "", std::nullopt, 1);
  if (!listed.ok()) {
    return err(
        S3Error::operation_failed(friendly_s3_error(listed.error()), store_fault(listed.error())));
  }
  return kOk;
}

Status<S3Error> test_bucket_writing(const S3Storage& storage) {
  auto written = put_object(storage, kConnectionTestKey, to_bytes("ok"), false);
  if (!written.ok()) {
    S3Error& e = written.error();
    if (auto* failed = std::get_if<S3Error::OperationFailed>(&e.v)) {
      return err(S3Error::operation_failed(
          "Bucket is readable but not writable. Check your IAM permissions. (" + failed->message +
              ")",
          failed->fault));
    }
    return err(std::move(e));
  }
  return kOk;
}

void remove_connection_test(const S3Storage& storage) {
  (void)delete_object(storage, kConnectionTestKey);
}

Status<S3Error> test_bucket_access(const S3Storage& storage) {
  TAVI_TRY_VOID(test_bucket_listing(storage));
  TAVI_TRY_VOID(test_bucket_writing(storage));
  remove_connection_test(storage);
  return kOk;
}

}  // namespace tavilund
