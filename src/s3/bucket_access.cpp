#include "s3/bucket_access.hpp"

namespace tavilund {

Status<S3Error> test_bucket_listing(const ObjectStore& storage) {
  auto listed = storage.list_page("", 1);
  if (!listed.ok()) return err(std::move(listed).error());
  return kOk;
}

Status<S3Error> test_bucket_writing(const ObjectStore& storage) {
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

void remove_connection_test(const ObjectStore& storage) {
  (void)delete_object(storage, kConnectionTestKey);
}

Status<S3Error> test_bucket_access(const ObjectStore& storage) {
  TAVI_TRY_VOID(test_bucket_listing(storage));
  TAVI_TRY_VOID(test_bucket_writing(storage));
  remove_connection_test(storage);
  return kOk;
}

}  // namespace tavilund
