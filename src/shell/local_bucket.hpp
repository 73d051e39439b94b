// The local test bucket that scripts/local-bucket runs on this machine, as the
// shell learns it: from that tool's files in
// <user data folder>/tavilund/local-bucket/ (platform/known_folders.hpp),
// never from the page.
//
//   gateway.json  {"endpoint": "http://127.0.0.1:<port>", "bucket": …,
//                  "region": …, …}: the state file (other keys are the
//                  tool's own and ignored)
//   keys.json     {"access_key": …, "secret_key": …}: the gateway user's keys
//
// A file that is missing, unreadable, larger than 64 KiB, not JSON, or lacks
// a non-empty text for a key counts as no local bucket. The endpoint must be
// exactly plain http to 127.0.0.1 with a port (the tool binds nothing else):
// any other address counts as no local bucket either, so the keys are never
// handed out for a store elsewhere.
//
// Thread-safety: pure functions over the files; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavilund {

struct LocalBucket {
  std::string endpoint;
  std::string bucket;
  std::string region;
  std::uint16_t port = 0;  // of the endpoint
};

struct LocalBucketKeys {
  std::string access_key;
  std::string secret_key;
};

// <user data folder>/tavilund/local-bucket, or nothing when the user data
// folder is unknown. Touches no file.
std::optional<std::filesystem::path> local_bucket_folder();

// The port of "http://127.0.0.1:<port>" (1 to 65535, no leading zero, nothing
// after it), or nothing for any other text.
std::optional<std::uint16_t> local_endpoint_port(std::string_view endpoint);

// The state file in `folder`, or nothing (see above).
std::optional<LocalBucket> read_local_bucket(const std::filesystem::path& folder);

// The keys file in `folder`, or nothing (see above).
std::optional<LocalBucketKeys> read_local_bucket_keys(const std::filesystem::path& folder);

}  // namespace tavilund
