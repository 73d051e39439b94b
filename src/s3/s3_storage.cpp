#include "s3/s3_storage.hpp"

#include <sodium.h>

#include "s3/object_download_capped.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund {

S3Storage build_s3_client(ConnectionParams params, S3ClientOptions options) {
  auto client = std::make_shared<const S3Client>(params, std::move(options));
  // The client keeps its own wiped copy; this one goes now.
  sodium_memzero(params.secret_key.data(), params.secret_key.size());
  return S3Storage(std::move(params.bucket), std::move(client));
}

Result<Bytes, S3Error> S3Storage::get(std::string_view key, const ReadLimit& limit,
                                      std::string* etag) const {
  return get_object(*this, key, limit, etag);
}

Result<DatedObject, S3Error> S3Storage::get_dated(std::string_view key,
                                                  const ReadLimit& limit) const {
  return get_object_dated(*this, key, limit);
}

Result<CappedObject, S3Error> S3Storage::get_capped(std::string_view key, std::uint64_t cap) const {
  return get_object_capped(*this, key, cap);
}

Result<ConditionalGetResult, S3Error> S3Storage::get_if_changed(
    std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
    std::optional<UtcTime>* answered_at) const {
  return get_object_if_changed(*this, key, etag, limit, answered_at);
}

Result<HeadObjectResult, S3Error> S3Storage::head(std::string_view key) const {
  return head_object(*this, key);
}

namespace {

Result<ConditionalWrite, S3Error> put_in_mode(const S3Storage& storage, std::string_view key,
                                              const PutBody& body, const PutRequest& request,
                                              WriteReceipt* receipt) {
  switch (request.mode) {
    case PutMode::Overwrite: {
      auto put = request.once ? put_object_once(storage, key, body, receipt)
                              : put_object(storage, key, body, false, receipt);
      if (!put.ok()) return err(std::move(put).error());
      return ConditionalWrite::Written;
    }
    case PutMode::CreateOnly: {
      if (!request.required) return put_object_if_absent(storage, key, body, receipt);
      auto put = put_object(storage, key, body, true, receipt);
      if (!put.ok()) return err(std::move(put).error());
      return ConditionalWrite::Written;
    }
    case PutMode::IfMatch:
      return put_object_if_match(storage, key, body, request.etag, receipt);
  }
  return err(S3Error::final_failure("unknown write mode"));
}

}  // namespace

Result<ConditionalWrite, S3Error> S3Storage::put(std::string_view key, ByteView body,
                                                 const PutRequest& request,
                                                 WriteReceipt* receipt) const {
  return put_in_mode(*this, key, body, request, receipt);
}

Result<ConditionalWrite, S3Error> S3Storage::put_stream(std::string_view key,
                                                        const BodySource& body,
                                                        const PutRequest& request,
                                                        WriteReceipt* receipt) const {
  return put_in_mode(*this, key, PutBody(body), request, receipt);
}

Result<WriteReceipt, S3Error> S3Storage::copy(std::string_view source_key,
                                              std::string_view target_key,
                                              std::string_view source_etag,
                                              std::string_view target_etag,
                                              std::chrono::milliseconds within) const {
  return copy_object(*this, source_key, target_key, source_etag, target_etag, within);
}

Status<S3Error> S3Storage::remove(std::string_view key) const { return delete_object(*this, key); }

Status<S3Error> S3Storage::remove_once(std::string_view key) const {
  return delete_object_once(*this, key);
}

Result<ConditionalDelete, S3Error> S3Storage::remove_if_match(std::string_view key,
                                                              std::string_view etag) const {
  return delete_object_if_match(*this, key, etag);
}

Result<std::vector<ListedObject>, S3Error> S3Storage::list(std::string_view prefix) const {
  return list_prefix(*this, prefix);
}

}  // namespace tavilund
