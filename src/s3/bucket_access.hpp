// test_bucket_access: checks that a bucket can be listed, written and cleaned
// up with the store's credentials, before a workspace is connected.
//
//   1. one listing request of at most one key (ObjectStore::list_page: no
//      prefix, no with_retry); its content is not looked at, so an empty
//      bucket passes
//   2. put_object (with with_retry) of ".tavilund/.connection-test" = "ok",
//      a plain overwrite
//   3. delete_object of that key; its result is ignored
//
// The three steps are also offered one by one, for a caller that sends other
// requests beside them (connect): the same requests and the same answers.
//
// Thread-safety: as the storage handle; concurrent tests on one bucket may
// delete each other's test object without failing.
#pragma once

#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

inline constexpr std::string_view kConnectionTestKey = ".tavilund/.connection-test";

// Done; OperationFailed with the ListObjectsV2 text when listing fails (no
// write is tried); OperationFailed("Bucket is readable but not writable. Check
// your IAM permissions. (" + the write's text + ")") when the write fails
// with OperationFailed (keeping the write's StoreFault); any other S3Error of
// the write unchanged.
Status<S3Error> test_bucket_access(const ObjectStore& storage);

// Step 1: done, or OperationFailed with the ListObjectsV2 text.
Status<S3Error> test_bucket_listing(const ObjectStore& storage);
// Step 2: done, or the write's failure as test_bucket_access gives it.
Status<S3Error> test_bucket_writing(const ObjectStore& storage);
// Step 3; never fails.
void remove_connection_test(const ObjectStore& storage);

}  // namespace tavilund
