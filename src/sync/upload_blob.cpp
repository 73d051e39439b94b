#include "sync/upload_blob.hpp"

#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "sync/detail/lock_steps.hpp"

namespace tavilund {

Result<bool, S3Error> blob_exists(const S3Storage& storage, std::string_view file_id) {
  auto probe = head_object(storage, detail::blob_key(file_id));
  if (!probe.ok()) return err(std::move(probe).error());
  return probe->exists;
}

Result<BlobStore, S3Error> put_blob(const S3Storage& storage, std::string_view file_id,
                                    ByteView sealed) {
  auto written = put_object(storage, detail::blob_key(file_id), sealed, true);
  if (written.ok()) return BlobStore::Written;
  if (written.error().is_conflict()) return BlobStore::Reused;
  return err(std::move(written).error());
}

Result<BlobStore, S3Error> store_blob(const S3Storage& storage, std::string_view file_id,
                                      ByteView sealed) {
  auto present = blob_exists(storage, file_id);
  if (present.ok() && *present) return BlobStore::Reused;
  return put_blob(storage, file_id, sealed);
}

}  // namespace tavilund
