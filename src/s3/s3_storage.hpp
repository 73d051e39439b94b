// S3Storage: the ObjectStore (s3/object_store.hpp) of one bucket on one
// S3-compatible endpoint, and build_s3_client, which makes one from the five
// connection texts. The interface is the place to start: the workspace calls
// nothing else. How each operation goes over the wire is in
//   s3/detail/s3_object_io.hpp       reads, writes and the server-side copy
//   s3/detail/s3_object_listing.hpp  probe, deletes and listings
//   s3/detail/s3_object_capped.hpp   a read that stops at a cap
// and what the handle has learned of the service is its ServiceQuirks
// (s3/service_quirks.hpp), which the probe of s3/write_conditions.hpp sets at
// connect (probe_forms).
//
// Addressing is path-style (the bucket is the first path segment, never part
// of the host name); the endpoint and the region are used unchanged.
//
// Thread-safety: a handle never changes after construction but for its
// quirks (atomic); copies share one client, its connection pool and its
// quirks, and any number of operations may run on it at once from any
// threads.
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

  Result<Bytes, S3Error> get(std::string_view key, const ReadLimit& limit,
                             std::string* etag) const override;
  Result<DatedObject, S3Error> get_dated(std::string_view key,
                                         const ReadLimit& limit) const override;
  Result<CappedObject, S3Error> get_capped(std::string_view key, std::uint64_t cap) const override;
  Result<ConditionalGetResult, S3Error> get_if_changed(
      std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
      std::optional<UtcTime>* answered_at) const override;
  Result<HeadObjectResult, S3Error> head(std::string_view key) const override;
  Result<std::vector<ListedObject>, S3Error> list_page(std::string_view prefix,
                                                       int max_keys) const override;
  Result<ListedPage, S3Error> list_from(std::string_view prefix,
                                        const ListFrom& from) const override;
  Result<WriteReceipt, S3Error> copy(std::string_view source_key, std::string_view target_key,
                                     std::string_view source_etag,
                                     std::chrono::milliseconds within) const override;
  Status<S3Error> remove(std::string_view key) const override;
  std::unique_ptr<FormsProbe> probe_forms(const StoreForms& kept) const override;

  // The service's side (ObjectStore), open on this type for the tests of the
  // requests themselves: s3_put, s3_put_if_absent or s3_put_if_match, and
  // s3_delete_if_match.
  Result<ServiceWrite, S3Error> service_put(std::string_view key, const PutBody& body, PutMode mode,
                                            std::string_view etag, bool once,
                                            WriteReceipt* receipt) const override;
  Result<ConditionalDelete, S3Error> service_remove_if_match(std::string_view key,
                                                             std::string_view etag) const override;
  ServiceQuirks& quirks() const override { return client_->quirks(); }
  const S3ClientOptions& options() const override { return client_->options(); }

 private:
  std::string bucket_;
  std::shared_ptr<const S3Client> client_;
};

// Builds a handle; sends nothing, opens no connection and cannot fail. An
// unusable endpoint or a text with control characters is found by the first
// operation, which fails with "failed to construct request".
S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options = {});

}  // namespace tavilund
