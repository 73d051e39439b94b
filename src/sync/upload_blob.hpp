// Storing an upload's blob, ".tavilund/files/<id>". Identifiers come from the
// key and the content, so a blob already under an identifier normally holds
// the same content (stored by an earlier attempt or by another member) and is
// reused rather than written again. The write is create-only: it can never
// replace the blob of another member's live file.
//
// Thread-safety: any number of calls may run at once on one storage handle.
#pragma once

#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {

enum class BlobStore {
  Written,  // this call stored the blob
  Reused,   // a blob was already there under the identifier
};

// True when the blob exists, false when it does not; OperationFailed when
// the probe failed (one request, no retry).
Result<bool, S3Error> blob_exists(const S3Storage& storage, std::string_view file_id);

// Writes `sealed` create-only. Written; Reused when the service reports that
// an object is already there (another member stored the same content at the
// same moment); the S3Error of a failed write otherwise.
Result<BlobStore, S3Error> put_blob(const S3Storage& storage, std::string_view file_id,
                                    ByteView sealed);

// blob_exists, then put_blob unless it is there. A failed probe is not an
// answer: the write is made and decides.
Result<BlobStore, S3Error> store_blob(const S3Storage& storage, std::string_view file_id,
                                      ByteView sealed);

}  // namespace tavilund
