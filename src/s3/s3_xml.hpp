// The XML documents of the S3 protocol that the client reads: a
// ListObjectsV2 page (ListBucketResult), a CopyObject answer
// (CopyObjectResult) and an error document (<Error>).
// Parsed with pugixml; element names are matched without namespace prefixes.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/time.hpp"
#include "s3/s3_failure.hpp"

namespace tavilund {

struct ListPageEntry {
  std::optional<std::string> key;            // absent when the entry has no <Key>
  std::optional<std::string> last_modified;  // the <LastModified> text, when present
  std::string etag;                          // the <ETag> text as listed; "" when absent
  std::uint64_t size = 0;  // the <Size>, when it is a whole number of bytes; else 0
};

struct ListPage {
  std::vector<ListPageEntry> entries;  // the <Contents> elements in document order
  bool is_truncated = false;           // <IsTruncated>true</IsTruncated>; absent: false
  std::optional<std::string> next_continuation_token;
  // The Date of the answer that carried the page (not part of the document:
  // the request that fetched it fills it in).
  std::optional<UtcTime> answered_at;
};

// A page, or the reason it is not one ("not XML: …", "not a ListBucketResult").
Result<ListPage, std::string> parse_list_bucket_result(std::string_view xml);

// The error document's parts; std::nullopt when `xml` is not an <Error> document.
std::optional<S3ErrorDocument> parse_error_document(std::string_view xml);

// The <ETag> text of a CopyObject answer's <CopyObjectResult> ("" when it has
// none); std::nullopt when `xml` is not such a document (a service may answer
// a copy that failed late with status 200 and an <Error> document).
std::optional<std::string> parse_copy_result_etag(std::string_view xml);

}  // namespace tavilund
