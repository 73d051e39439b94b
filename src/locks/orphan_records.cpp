#include "locks/orphan_records.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lib/file_id.hpp"
#include "lib/task_runtime.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/staleness.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kHistoryKeySuffix = ".jsonl";
constexpr std::size_t kRecordDeletesInFlight = 16;

struct RecordKind {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr RecordKind kLocks{kLockKeyPrefix, kLockKeySuffix};
constexpr RecordKind kHistories{kLockHistoryKeyPrefix, kHistoryKeySuffix};

void delete_all(const SessionView& session, const std::vector<std::string>& keys) {
  (void)for_each_bounded(keys, kRecordDeletesInFlight, [&](const std::string& key) {
    (void)delete_object(session.storage, key);
  });
}

}  // namespace

std::vector<FoundRecord> find_records_of(const SessionView& session,
                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  if (ids.size() == 1) {
    return {FoundRecord{ids.front(), lock_key(ids.front())},
            FoundRecord{ids.front(), history_key(ids.front())}};
  }
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  struct Listing {
    RecordKind kind;
    std::optional<Result<std::vector<ListedObject>, S3Error>> objects;
  };
  std::array<Listing, 2> listings{Listing{kLocks, {}}, Listing{kHistories, {}}};
  (void)for_each_bounded(listings, listings.size(), [&](Listing& listing) {
    listing.objects.emplace(list_prefix(session.storage, listing.kind.prefix));
  });
  std::vector<FoundRecord> found;
  for (const Listing& listing : listings) {
    if (!listing.objects || !listing.objects->ok()) continue;
    for (const ListedObject& object : listing.objects->value()) {
      auto id = file_id_between(object.key, listing.kind.prefix, listing.kind.suffix);
      if (id && wanted.contains(*id)) found.push_back(FoundRecord{std::move(*id), object.key});
    }
  }
  return found;
}

void clear_found_records(const SessionView& session, const std::vector<FoundRecord>& found,
                         const std::vector<std::string>& added) {
  const std::unordered_set<std::string> ids(added.begin(), added.end());
  std::vector<std::string> keys;
  for (const FoundRecord& record : found) {
    if (ids.contains(record.file_id)) keys.push_back(record.key);
  }
  delete_all(session, keys);
}

void clear_records_of(const SessionView& session, const std::vector<std::string>& ids) {
  clear_found_records(session, find_records_of(session, ids), ids);
}

Result<std::vector<OrphanRecord>, S3Error> find_orphan_records(const SessionView& session,
                                                               const Manifest& manifest,
                                                               std::int64_t min_age_seconds) {
  std::vector<OrphanRecord> out;
  for (const RecordKind& kind : {kLocks, kHistories}) {
    TAVI_TRY(std::vector<ListedObject> listed, list_prefix(session.storage, kind.prefix));
    for (ListedObject& object : listed) {
      const auto id = file_id_between(object.key, kind.prefix, kind.suffix);
      if (!id || manifest.files.contains(*id)) continue;
      const Sighting seen{object.key, object.etag, object.last_modified, object.listed_at};
      if (!is_stale(session, seen, Duration::from_seconds(min_age_seconds))) continue;
      out.push_back(OrphanRecord{std::move(object.key), std::move(object.etag)});
    }
  }
  return out;
}

}  // namespace tavilund
