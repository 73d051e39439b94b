// One ListObjectsV2 request (list-type=2) and its parsed page, shared by
// list_prefix and the bucket access test.
//
// Thread-safety: as the storage handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "s3/s3_failure.hpp"
#include "s3/s3_storage.hpp"
#include "s3/s3_xml.hpp"

namespace tavilund::detail {

// Sends prefix (when not empty), continuation-token (when given) and max-keys
// (when given). A body that is not a ListBucketResult is a Response failure.
Result<ListPage, S3Failure> list_objects_page(const S3Storage& storage, std::string_view prefix,
                                              const std::optional<std::string>& token,
                                              std::optional<int> max_keys);

}  // namespace tavilund::detail
