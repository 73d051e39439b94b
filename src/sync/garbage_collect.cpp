#include "sync/garbage_collect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/log.hpp"
#include "lib/task_runtime.hpp"
#include "sync/delete_file.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/manifest_lock.hpp"
#include "sync/manifest_write.hpp"

namespace tavilund {
namespace {

LiveBlobKeys live_keys_of(const Manifest& manifest) {
  LiveBlobKeys live;
  live.reserve(manifest.files.size());
  for (const auto& [file_id, entry] : manifest.files) {
    live.insert(std::string(kBlobKeyPrefix) + file_id);
  }
  return live;
}

// The manifest and its live keys; refuses a bucket without a manifest object.
Result<LiveBlobKeys, AppError> fetch_live_keys(const SessionView& session) {
  TAVI_TRY(const FetchedManifest fetched, fetch_manifest_tagged(session));
  if (!fetched.etag) return err(AppError::message(std::string(kGcManifestMissingText)));
  return live_keys_of(fetched.manifest);
}

// Deletes `group` at once and counts the successes; each failure is logged.
std::uint32_t delete_orphans(const SessionView& session, const std::vector<std::string>& group) {
  const auto outcomes = map_bounded(group, kGcDeletesInFlight, [&](const std::string& key) {
    return delete_object(session.storage, key);
  });
  std::uint32_t deleted = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (!outcome.ok()) {
      log_line(
          fmt::format("GC: failed to delete orphan {}: {}", group[i], display(outcome.error())));
    } else if (!outcome->ok()) {
      log_line(
          fmt::format("GC: failed to delete orphan {}: {}", group[i], display(outcome->error())));
    } else {
      ++deleted;
    }
  }
  return deleted;
}

// True while the manifest lock taken at `taken` is young enough for another
// group of deletes.
bool held_briefly(const SessionView& session, const UtcTime& taken) {
  const auto held = checked_diff(session.clock.now(), taken);
  return held && *held < kGcLockHoldBudget;
}

}  // namespace

bool is_orphan_blob(const LiveBlobKeys& live, const UtcTime& now, const ListedObject& object) {
  if (live.count(object.key) != 0 || !object.last_modified) return false;
  const auto age = checked_diff(now, *object.last_modified);
  // A positive span's whole seconds are its truncation toward zero; a
  // negative one (a time ahead of this clock) is never old enough.
  return age && age->seconds > kGcMinOrphanAgeSeconds;
}

Result<std::uint32_t, AppError> garbage_collect(const SessionView& session) {
  TAVI_TRY(const LiveBlobKeys live, fetch_live_keys(session));
  TAVI_TRY(const std::vector<ListedObject> listed, list_prefix(session.storage, kBlobKeyPrefix));

  // Ages are the store's own: each blob's last change against the time the
  // store answered the listing, so that no member's clock (one running
  // ahead, say) can make a fresh blob look old. Without that time, nothing
  // can be judged old.
  std::vector<std::string> orphans;
  for (const auto& object : listed) {
    if (object.listed_at && is_orphan_blob(live, *object.listed_at, object)) {
      orphans.push_back(object.key);
    }
  }
  if (orphans.empty()) return std::uint32_t{0};

  // An upload may reuse an old blob that this run saw as an orphan and commit
  // its entry after the first fetch. Under the manifest lock no entry can be
  // committed, so a fresh look there decides which orphans are still orphans.
  // A long run gives the lock up after a while and takes it again (with a
  // fresh look): a lock held past its stale age could be taken over, and an
  // entry committed under the new holder would lose its blob.
  std::uint32_t deleted = 0;
  std::size_t attempted = 0;
  std::size_t next = 0;
  bool first_hold = true;
  while (next < orphans.size()) {
    auto held = with_manifest_lock(session, [&]() -> Status<AppError> {
      TAVI_TRY(const LiveBlobKeys live_now, fetch_live_keys(session));
      const UtcTime taken = session.clock.now();
      do {
        std::vector<std::string> group;
        for (const std::size_t end = std::min(orphans.size(), next + kGcDeletesInFlight);
             next < end; ++next) {
          if (live_now.count(orphans[next]) == 0) group.push_back(orphans[next]);
        }
        attempted += group.size();
        deleted += delete_orphans(session, group);
      } while (next < orphans.size() && held_briefly(session, taken));
      return kOk;
    });
    if (!held.ok()) {
      // Nothing deleted yet: the run failed. Later, the run ends with what it
      // deleted so far; the next run takes up the rest.
      if (first_hold) return err(std::move(held).error());
      break;
    }
    first_hold = false;
  }
  // Orphans that all turned out live under the lock: nothing to report.
  if (attempted > 0) log_line(fmt::format("GC: deleted {} orphaned blobs", deleted));
  return deleted;
}

}  // namespace tavilund
