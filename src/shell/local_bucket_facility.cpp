/*
 * Registers two commands that share one path: get the folder, read the bucket's state file, probe
 * its port, then write the answer as JSON. Every failure on that path becomes a null answer, not
 * an error. Nothing is cached between calls.
 */
#include "shell/local_bucket_facility.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "lib/json_reader.hpp"
#include "platform/loopback_probe.hpp"
#include "shell/facility_records.hpp"
#include "shell/facility_task.hpp"
#include "shell/local_bucket.hpp"

namespace tavilund {
namespace {

constexpr std::chrono::milliseconds kProbeTimeout{2000};

// The local bucket in `folder` when it is set up and answers.
std::optional<LocalBucket> answering_bucket(const std::optional<std::filesystem::path>& folder) {
  // The file comes first because it supplies the port; with no bucket set up, the call ends
  // without waiting on the probe.
  if (!folder) return std::nullopt;
  auto bucket = read_local_bucket(*folder);
  if (!bucket || !loopback_http_answers(bucket->port, kProbeTimeout)) return std::nullopt;
  return bucket;
}

LocalBucketStatus status_of(const LocalBucket& bucket) {
  return {bucket.endpoint, bucket.bucket, bucket.region};
}

CommandResult status(const LocalBucketFolder& folder) {
  const auto bucket = answering_bucket(folder());
  if (!bucket) return CommandJson(nullptr);
  return RawJson{json::write_text(status_of(*bucket), local_bucket_status_record())};
}

CommandResult connection(const LocalBucketFolder& folder) {
  // The folder is asked for once, so the state and the keys come from the same place.
  // Dereferencing it below is sound because answering_bucket returns nothing when it is empty.
  const auto where = folder();
  const auto bucket = answering_bucket(where);
  if (!bucket) return CommandJson(nullptr);
  auto keys = read_local_bucket_keys(*where);
  if (!keys) return CommandJson(nullptr);
  LocalBucketConnection out;
  // Fills just the base part of the record; the two keys are added after it.
  static_cast<LocalBucketStatus&>(out) = status_of(*bucket);
  out.access_key = std::move(keys->access_key);
  out.secret_key = std::move(keys->secret_key);
  return RawJson{json::write_text(out, local_bucket_connection_record())};
}

}  // namespace

void register_local_bucket_facility(FacilityTable& table, TaskRuntime& runtime,
                                    LocalBucketFolder folder) {
  // Shared by both handlers and copied into each task, so the function outlives a handler call
  // whose task is still running.
  auto where = std::make_shared<const LocalBucketFolder>(std::move(folder));
  table.add("plugin:local-bucket|status",
            [&runtime, where](const nlohmann::json&, Responder respond) {
              answer_on_task(runtime, std::move(respond), [where] { return status(*where); });
            });
  table.add("plugin:local-bucket|connection",
            [&runtime, where](const nlohmann::json&, Responder respond) {
              answer_on_task(runtime, std::move(respond), [where] { return connection(*where); });
            });
}

}  // namespace tavilund
