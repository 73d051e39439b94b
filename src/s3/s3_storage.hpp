// S3Storage: the handle to one bucket on one S3-compatible endpoint, and
// build_s3_client, which makes one from the five connection texts. It is the
// ObjectStore (s3/object_store.hpp) of a real service: each operation of the
// interface runs the call of the same meaning declared below.
//
// The interface is the place to start (s3/object_store.hpp). The operations
// on a handle are declared in
//   s3/object_io.hpp       get_object, put_object, get_object_if_changed and
//                          the conditional writes
//   s3/object_listing.hpp  head_object, delete_object, list_prefix
//   s3/bucket_access.hpp   test_bucket_access
// Above this layer nobody sees an HTTP status: every failure is an S3Error
// (not found, conflict, or an operation failure with its user-facing text).
//
// Addressing is path-style (the bucket is the first path segment, never part
// of the host name); the endpoint and the region are used unchanged.
//
// Thread-safety: a handle never changes after construction; copies share one
// client and its connection pool, and any number of operations may run on it
// at once from any threads.
#pragma once

#include <memory>
#include <string>

#include "s3/object_store.hpp"
#include "s3/s3_client.hpp"
#include "s3/s3_options.hpp"

namespace tavilund {

class S3Storage final : public ObjectStore {
 public:
  S3Storage(std::string bucket, std::shared_ptr<const S3Client> client)
      : bucket_(std::move(bucket)), client_(std::move(client)) {}

  const std::string& bucket() const { return bucket_; }
  const S3Client& client() const { return *client_; }

  const S3ClientOptions& options() const override { return client_->options(); }
  ServiceQuirks& quirks() const override { return client_->quirks(); }
  Result<Bytes, S3Error> get(std::string_view key, const ReadLimit& limit,
                             std::string* etag) const override;
  Result<DatedObject, S3Error> get_dated(std::string_view key,
                                         const ReadLimit& limit) const override;
  Result<CappedObject, S3Error> get_capped(std::string_view key, std::uint64_t cap) const override;
  Result<ConditionalGetResult, S3Error> get_if_changed(
      std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
      std::optional<UtcTime>* answered_at) const override;
  Result<HeadObjectResult, S3Error> head(std::string_view key) const override;
  // Overwrite: put_object (or put_object_once); CreateOnly:
  // put_object_if_absent (put_object with create_only when required);
  // IfMatch: put_object_if_match.
  Result<ConditionalWrite, S3Error> put(std::string_view key, ByteView body,
                                        const PutRequest& request,
                                        WriteReceipt* receipt) const override;
  // As put, the body made as it is sent.
  Result<ConditionalWrite, S3Error> put_stream(std::string_view key, const BodySource& body,
                                               const PutRequest& request,
                                               WriteReceipt* receipt) const override;
  Result<WriteReceipt, S3Error> copy(std::string_view source_key, std::string_view target_key,
                                     std::string_view source_etag, std::string_view target_etag,
                                     std::chrono::milliseconds within) const override;
  Status<S3Error> remove(std::string_view key) const override;
  Status<S3Error> remove_once(std::string_view key) const override;
  Result<ConditionalDelete, S3Error> remove_if_match(std::string_view key,
                                                     std::string_view etag) const override;
  Result<std::vector<ListedObject>, S3Error> list(std::string_view prefix) const override;

 private:
  std::string bucket_;
  std::shared_ptr<const S3Client> client_;
};

// Builds a handle; sends nothing, opens no connection and cannot fail. An
// unusable endpoint or a text with control characters is found by the first
// operation, which fails with "failed to construct request".
S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options = {});

}  // namespace tavilund
