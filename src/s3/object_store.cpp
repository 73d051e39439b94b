#include "s3/object_store.hpp"

namespace tavilund {
namespace {

Status<S3Error> written(Result<ConditionalWrite, S3Error> put) {
  if (!put.ok()) return err(std::move(put).error());
  return kOk;
}

}  // namespace

Status<S3Error> put_object(const ObjectStore& store, std::string_view key, const PutBody& body,
                           bool create_only, WriteReceipt* receipt) {
  const PutRequest request =
      create_only ? PutRequest{PutMode::CreateOnly, {}, false, true} : PutRequest{};
  return written(put_body(store, key, body, request, receipt));
}

Status<S3Error> put_object_once(const ObjectStore& store, std::string_view key, ByteView body,
                                WriteReceipt* receipt) {
  return written(store.put(key, body, PutRequest{PutMode::Overwrite, {}, true, false}, receipt));
}

}  // namespace tavilund
