/*
 * Finds and clears the lock objects and lock histories kept per file identifier, for given
 * identifiers or for those the manifest does not list. The finding functions only read, and hand
 * on each record's key together with the tag they saw. The clearing functions pass that tag with
 * every removal, so a record written anew in between is not taken for the one found. What a record
 * is follows from its key and tag alone; no body is read here.
 */
#include "locks/orphan_records.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "crypto/md5.hpp"
#include "lib/file_id.hpp"
#include "lib/task_runtime.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/staleness.hpp"
#include "s3/entity_tag.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kHistoryKeySuffix = ".jsonl";
constexpr std::size_t kRecordRemovalsInFlight = 16;

// A record's key is prefix, identifier, suffix; file_id_between takes the identifier back out.
struct RecordKind {
  std::string_view prefix;
  std::string_view suffix;
};
constexpr RecordKind kLocks{kLockKeyPrefix, kLockKeySuffix};
constexpr RecordKind kHistories{kLockHistoryKeyPrefix, kHistoryKeySuffix};

bool is_lock_key(std::string_view key) { return key.starts_with(kLockKeyPrefix); }

// True for what says nothing of a file: its release marker, or an empty
// history (what retire_object leaves where the store cannot delete by tag).
bool says_nothing(std::string_view file_id, std::string_view key, std::string_view etag) {
  const std::string bare(bare_etag(etag));
  // The marker's tag is derived from the identifier, so it has to be worked out per file.
  if (is_lock_key(key)) return bare == release_marker_etag(file_id);
  // An empty history is known by its tag, the MD5 of zero bytes, which saves reading it.
  return bare == md5_hex(ByteView{});
}

Result<bool, S3Error> retire_record(const SessionView& session, std::string_view file_id,
                                    const std::string& key, const std::string& etag) {
  if (is_lock_key(key)) return detail::delete_lock_as_read(session, file_id, etag);
  TAVI_TRY(const Release retired, retire_object(session.storage, key, etag));
  // Any outcome but Changed counts as retired, so false means only that the tag no longer matched.
  return retired != Release::Changed;
}

}  // namespace

std::vector<FoundRecord> find_records_of(const SessionView& session,
                                         const std::vector<std::string>& ids) {
  // Without this return an empty request would fall through to listing both prefixes.
  if (ids.empty()) return {};
  if (ids.size() == 1) {
    const std::array<std::string, 2> keys{lock_key(ids.front()), history_key(ids.front())};
    const auto looks = map_bounded(keys, keys.size(), [&](const std::string& key) {
      return head_object(session.storage, key);
    });
    std::vector<FoundRecord> found;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The checks go from the task, to its request, to the object's presence; a look that fails
      // at any of them counts as no record.
      if (!looks[i].ok() || !looks[i]->ok() || !looks[i]->value().exists) continue;
      found.push_back(FoundRecord{ids.front(), keys[i], looks[i]->value().etag});
    }
    return found;
  }
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  struct Listing {
    RecordKind kind;
    // Stays empty until the listing's task fills it, which the loop below tests for.
    std::optional<Result<std::vector<ListedObject>, S3Error>> objects;
  };
  // Each task writes to its own element, so the two listings need no lock between them.
  std::array<Listing, 2> listings{Listing{kLocks, {}}, Listing{kHistories, {}}};
  (void)for_each_bounded(listings, listings.size(), [&](Listing& listing) {
    listing.objects.emplace(list_prefix(session.storage, listing.kind.prefix));
  });
  std::vector<FoundRecord> found;
  for (const Listing& listing : listings) {
    // A failed listing drops its own kind only; records of the other kind are still returned.
    if (!listing.objects || !listing.objects->ok()) continue;
    for (const ListedObject& object : listing.objects->value()) {
      auto id = file_id_between(object.key, listing.kind.prefix, listing.kind.suffix);
      if (id && wanted.contains(*id)) {
        found.push_back(FoundRecord{std::move(*id), object.key, object.etag});
      }
    }
  }
  return found;
}

void clear_found_records(const SessionView& session, const std::vector<FoundRecord>& found,
                         const std::vector<std::string>& added) {
  const std::unordered_set<std::string> ids(added.begin(), added.end());
  // Points into `found`, which the caller keeps alive during the call, so no record is copied.
  std::vector<const FoundRecord*> left;
  for (const FoundRecord& record : found) {
    if (ids.contains(record.file_id) && !says_nothing(record.file_id, record.key, record.etag)) {
      left.push_back(&record);
    }
  }
  (void)for_each_bounded(left, kRecordRemovalsInFlight, [&](const FoundRecord* record) {
    (void)retire_record(session, record->file_id, record->key, record->etag);
  });
}

void clear_records_of(const SessionView& session, const std::vector<std::string>& ids) {
  clear_found_records(session, find_records_of(session, ids), ids);
}

Result<std::vector<OrphanRecord>, S3Error> find_orphan_records(const SessionView& session,
                                                               const Manifest& manifest,
                                                               std::int64_t min_age_seconds) {
  std::vector<OrphanRecord> out;
  for (const RecordKind& kind : {kLocks, kHistories}) {
    // Unlike in find_records_of, one failed listing ends the whole search with its error.
    TAVI_TRY(std::vector<ListedObject> listed, list_prefix(session.storage, kind.prefix));
    for (ListedObject& object : listed) {
      const auto id = file_id_between(object.key, kind.prefix, kind.suffix);
      if (!id || manifest.files.contains(*id)) continue;
      const Sighting seen{object.key, object.etag, object.last_modified, object.listed_at};
      if (!is_stale(session, seen, Duration::from_seconds(min_age_seconds))) continue;
      // Must be worked out before the next statement moves the key and tag away.
      const bool retired = says_nothing(*id, object.key, object.etag);
      out.push_back(OrphanRecord{std::move(object.key), std::move(object.etag), retired});
    }
  }
  return out;
}

Result<bool, S3Error> remove_orphan_record(const SessionView& session, const OrphanRecord& record) {
  const std::string_view kind_prefix =
      is_lock_key(record.key) ? kLockKeyPrefix : kLockHistoryKeyPrefix;
  const std::string_view kind_suffix = is_lock_key(record.key) ? kLockKeySuffix : kHistoryKeySuffix;
  const auto id = file_id_between(record.key, kind_prefix, kind_suffix);
  // A key that is not a lock's is tried as a history's, so one of neither shape ends here
  // untouched.
  if (!id) return false;
  if (record.retired) {
    // A delete without its condition could take away a lock or history written since the listing.
    if (!session.storage.keeps_delete_conditions()) return false;
    TAVI_TRY(const ConditionalDelete deleted,
             delete_object_if_match(session.storage, record.key, record.etag));
    return deleted == ConditionalDelete::Deleted;
  }
  return retire_record(session, *id, record.key, record.etag);
}

}  // namespace tavilund
