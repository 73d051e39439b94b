// The probe, delete and listing requests of S3Storage, which its ObjectStore
// operations run (nothing above the storage layer calls these). Each request
// is sent once (only the client's own retry of transient failures applies
// below it); a failure is S3Error::OperationFailed with the text of
// friendly_s3_error.
//
// Thread-safety: any number of calls may run on one handle at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "s3/s3_failure.hpp"
#include "s3/s3_storage.hpp"
#include "s3/s3_xml.hpp"

namespace tavilund::detail {

// exists = true with the ETag on success; exists = false when the service
// answered 404; otherwise OperationFailed (HeadObject text).
Result<HeadObjectResult, S3Error> s3_head(const S3Storage& storage, std::string_view key);

// Done on success; OperationFailed for every failure, a 404 included.
Status<S3Error> s3_delete(const S3Storage& storage, std::string_view key);

// Deletes the object only while it carries `etag` (If-Match, in the form the
// handle's quirks say). An empty tag deletes without a condition. Not every
// service honours the condition on a delete (Ceph RGW ignores it, and a 501
// is answered by a plain delete): there the delete is unconditional. Returns
// the outcome, or OperationFailed.
Result<ConditionalDelete, S3Error> s3_delete_if_match(const S3Storage& storage,
                                                      std::string_view key, std::string_view etag);

// The first page only, of at most `max_keys` objects (one request with
// max-keys); a failure is OperationFailed.
Result<std::vector<ListedObject>, S3Error> s3_list_page(const S3Storage& storage,
                                                        std::string_view prefix, int max_keys);

// One page from where `from` says (start-after, or the continuation-token
// in its place; max-keys when not 0, and no delimiter), its objects in the
// order they arrive; entries without a key are skipped. A page that claims
// more but gives no continuation token, or gives back the token it was asked
// with, is OperationFailed ("response error"), as any other failure: a
// listing that pages on ends there instead of listing again forever.
Result<ListedPage, S3Error> s3_list_from(const S3Storage& storage, std::string_view prefix,
                                         const ListFrom& from);

// One ListObjectsV2 request (list-type=2) and its parsed page: prefix (when
// not empty), start-after (when not empty), continuation-token (when given)
// and max-keys (when given). A body that is not a ListBucketResult is a
// Response failure.
Result<ListPage, S3Failure> list_objects_page(const S3Storage& storage, std::string_view prefix,
                                              const std::optional<std::string>& token,
                                              std::optional<int> max_keys,
                                              std::string_view start_after = {});

}  // namespace tavilund::detail
