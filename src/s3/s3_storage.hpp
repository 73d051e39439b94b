// S3Storage: the handle to one bucket on one S3-compatible endpoint, and
// build_s3_client, which makes one from the five connection texts.
//
// Start here for the storage layer. The operations on a handle are declared in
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

#include "s3/s3_client.hpp"
#include "s3/s3_options.hpp"

namespace tavilund {

class S3Storage {
 public:
  S3Storage(std::string bucket, std::shared_ptr<const S3Client> client)
      : bucket_(std::move(bucket)), client_(std::move(client)) {}

  const std::string& bucket() const { return bucket_; }
  const S3Client& client() const { return *client_; }

 private:
  std::string bucket_;
  std::shared_ptr<const S3Client> client_;
};

// Builds a handle; sends nothing, opens no connection and cannot fail. An
// unusable endpoint or a text with control characters is found by the first
// operation, which fails with "failed to construct request".
S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options = {});

}  // namespace tavilund
