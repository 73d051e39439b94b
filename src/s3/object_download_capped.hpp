// Reading an object that may be too large to hold: the read asks the service
// for no more than the first `cap` + 1 bytes (a Range request), so an object
// larger than the cap is never transferred whole, and its full length is taken
// from the answer's Content-Range.
//
//   object length      result
//   <= cap             the whole body; over_cap false
//   > cap              no body; over_cap true, length = the full length
//
// A service that ignores the range and sends the whole object (200) is
// answered the same way, from the body it sent. Every result is a value or an
// S3Error as for get_object (s3/object_io.hpp): NotFound(key) on 404 without a
// retry; OperationFailed after with_retry's attempts, also for a ranged answer
// whose body is shorter than the length it announced.
//
// Thread-safety: any number of calls may run on one handle at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {

struct CappedObject {
  Bytes body;                // the whole object; empty when over_cap
  std::uint64_t length = 0;  // the object's full length in bytes
  bool over_cap = false;     // length > cap: the body was not kept
};

Result<CappedObject, S3Error> get_object_capped(const S3Storage& storage, std::string_view key,
                                                std::uint64_t cap);

}  // namespace tavilund
