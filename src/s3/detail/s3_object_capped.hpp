// Reading an object that may be too large to hold. The read takes in no more
// than `cap` bytes: an answer that announces a longer body (Content-Length)
// is stopped before a byte of it is read, and one that does not announce its
// length is stopped at the first byte past the cap. No Range is asked for, so
// a service that ignores ranges costs no more than one that honours them.
//
//   object length      result
//   <= cap             the whole body; over_cap false
//   > cap              no body; over_cap true, length = the full length (the
//                      announced one, else the length a HEAD gives, else
//                      cap + 1 when neither tells)
//
// Every result is a value or an S3Error as for s3_get_dated
// (s3/detail/s3_object_io.hpp): NotFound(key) on 404 without a retry;
// OperationFailed after with_retry's attempts. S3Storage's get_capped runs it
// (nothing above the storage layer calls it).
//
// Thread-safety: any number of calls may run on one handle at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund::detail {

Result<CappedObject, S3Error> s3_get_capped(const S3Storage& storage, std::string_view key,
                                            std::uint64_t cap);

}  // namespace tavilund::detail
