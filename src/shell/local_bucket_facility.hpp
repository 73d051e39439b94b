// The page's facility for the local test bucket (shell/local_bucket.hpp):
//
//   plugin:local-bucket|status      null, or {endpoint, bucket, region} while
//                                   a local bucket is set up and answers
//   plugin:local-bucket|connection  null, or {endpoint, bucket, region,
//                                   access_key, secret_key} likewise (null
//                                   also when its keys cannot be read)
//
// Each call reads the tool's files anew and asks the gateway (a GET on its
// loopback port, up to two seconds) on a task of `runtime`, never on the
// caller's thread. Only the second command hands out keys, and only as its
// answer: nothing here logs them. Both are granted to the window "main" only
// (config/app.json).
//
// Thread-safety: register before calls arrive; `runtime` must outlive the
// table, and `folder` is called on the tasks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "lib/task_runtime.hpp"
#include "shell/bridge.hpp"

namespace tavilund {

// The folder of the tool's files, or nothing when it cannot be known.
using LocalBucketFolder = std::function<std::optional<std::filesystem::path>()>;

void register_local_bucket_facility(FacilityTable& table, TaskRuntime& runtime,
                                    LocalBucketFolder folder);

}  // namespace tavilund
