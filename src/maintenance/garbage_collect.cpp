#include "maintenance/garbage_collect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "lib/task_runtime.hpp"
#include "locks/orphan_records.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staged_content.hpp"
#include "manifest/staleness.hpp"
#include "s3/entity_tag.hpp"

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

// The manifest; refuses a bucket without a manifest object.
AppResult<Manifest> fetch_existing_manifest(const SessionView& session) {
  TAVI_TRY(FetchedManifest fetched, fetch_manifest_tagged(session));
  if (!fetched.etag) return err(AppError::message(std::string(kGcManifestMissingText)));
  return std::move(fetched.manifest);
}

// An object judged deletable, as the listing that judged it showed it.
struct Candidate {
  enum class Kind {
    Blob,    // retired by its tag (retire_object)
    Record,  // a lock object or a history (remove_orphan_record)
    Staged,  // its key is never written again: a delete by tag
  };
  Kind kind = Kind::Blob;
  std::string key;
  std::string etag;
  std::optional<UtcTime> last_modified;
  bool retired = false;  // Blob, Record: what a retirement leaves already
};

// Removes one candidate. Returns true when it went (or was retired), false
// when it changed since it was judged, or stays (a retired one where the
// store cannot delete by tag), or the S3Error of the request.
Result<bool, S3Error> remove_candidate(const SessionView& session, const Candidate& c) {
  if (c.kind == Candidate::Kind::Record) {
    return remove_orphan_record(session, OrphanRecord{c.key, c.etag, c.retired});
  }
  if (c.kind == Candidate::Kind::Blob && !c.retired) {
    TAVI_TRY(const Release retired, retire_object(session.storage, c.key, c.etag));
    return retired == Release::Released;
  }
  if (c.kind == Candidate::Kind::Blob && !session.storage.keeps_delete_conditions()) return false;
  TAVI_TRY(const ConditionalDelete deleted, delete_object_if_match(session.storage, c.key, c.etag));
  return deleted == ConditionalDelete::Deleted;
}

Sighting sighting_of(const ListedObject& object) {
  return Sighting{object.key, object.etag, object.last_modified, object.listed_at};
}

// Every object under `prefix` by key, as listed now.
Result<std::unordered_map<std::string, ListedObject>, S3Error> listed_by_key(
    const SessionView& session, std::string_view prefix) {
  TAVI_TRY(std::vector<ListedObject> listed, list_prefix(session.storage, prefix));
  std::unordered_map<std::string, ListedObject> out;
  out.reserve(listed.size());
  for (ListedObject& object : listed) {
    std::string key = object.key;
    out.emplace(std::move(key), std::move(object));
  }
  return out;
}

// True when the object is listed now exactly as it was when it was judged.
bool unchanged(const std::unordered_map<std::string, ListedObject>& now, const Candidate& c) {
  const auto it = now.find(c.key);
  return it != now.end() && bare_etag(it->second.etag) == bare_etag(c.etag) &&
         it->second.last_modified == c.last_modified;
}

// Removes `group` at once, each by the tag it was judged with, and counts
// what went; each failure is logged with `what`.
std::uint32_t delete_group(const SessionView& session, const std::vector<Candidate>& group,
                           std::string_view what) {
  const auto outcomes = map_bounded(
      group, kGcDeletesInFlight, [&](const Candidate& c) { return remove_candidate(session, c); });
  std::uint32_t deleted = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (!outcome.ok()) {
      log_line(fmt::format("GC: failed to delete {} {}: {}", what, group[i].key,
                           display(outcome.error())));
    } else if (!outcome->ok()) {
      log_line(fmt::format("GC: failed to delete {} {}: {}", what, group[i].key,
                           display(outcome->error())));
    } else if (**outcome) {
      ++deleted;
    }
  }
  return deleted;
}

// True while the manifest lock taken at the steady reading `taken` is young
// enough for another group of deletes.
bool held_briefly(const SessionView& session, const Duration& taken) {
  const Duration now = session.clock.steady();
  const auto held =
      checked_diff(UtcTime{now.seconds, now.nanos}, UtcTime{taken.seconds, taken.nanos});
  return held && *held < kGcLockHoldBudget;
}

// What else a run tidies, judged before the lock like the blobs: the records
// of identifiers no entry lists, and the staging objects of check-ins that
// did not finish, once the store says they are old.
struct Leftovers {
  std::vector<Candidate> records;
  std::vector<Candidate> staged;
  bool empty() const { return records.empty() && staged.empty(); }
};

// Failures to list are passed over: this is tidying, and decides nothing of
// the answer.
Leftovers find_leftovers(const SessionView& session, const Manifest& manifest) {
  Leftovers out;
  if (auto records = find_orphan_records(session, manifest, kGcMinOrphanAgeSeconds); records.ok()) {
    for (OrphanRecord& r : *records) {
      if (r.retired && !session.storage.keeps_delete_conditions()) continue;
      out.records.push_back(
          Candidate{Candidate::Kind::Record, std::move(r.key), std::move(r.etag), {}, r.retired});
    }
  }
  if (auto staged = list_prefix(session.storage, kStagingKeyPrefix); staged.ok()) {
    for (ListedObject& object : *staged) {
      if (is_stale(session, sighting_of(object), Duration::from_seconds(kGcStagingMinAgeSeconds))) {
        out.staged.push_back(Candidate{
            Candidate::Kind::Staged, std::move(object.key), std::move(object.etag), {}, false});
      }
    }
  }
  return out;
}

// The identifier a record key names (".tavilund/locks/ID.lock",
// ".tavilund/lock-history/ID.jsonl").
std::string_view record_id(std::string_view key) {
  key.remove_prefix(key.rfind('/') + 1);
  return key.substr(0, key.find('.'));
}

// Settles the old staged objects of one file under the manifest lock,
// `entry` being its entry in the fresh index (none when the index no longer
// lists it). A staged object the index does not describe is a superseded or
// unfinished attempt, and goes first; one it describes is a commit whose copy
// over the blob may not have been made: the copy is completed, and that staged
// object goes only once no other staged object of the file is left (whose
// copy could still land over the blob). Returns how many were deleted.
std::uint32_t settle_staged(const SessionView& session, ManifestLockHold& hold,
                            std::string_view file_id, const FileEntry* entry,
                            const std::vector<Candidate>& old) {
  std::vector<Candidate> superseded;
  std::vector<StagedObject> described;
  for (const Candidate& c : old) {
    if (entry != nullptr) {
      auto read = read_staged(session, c.key, entry->checksum_sha256);
      if (!read.ok()) continue;  // gone meanwhile, or unreadable now: next run
      if (read->holds) {
        described.push_back(StagedObject{c.key, c.etag});
        continue;
      }
    }
    superseded.push_back(c);
  }
  std::uint32_t deleted = delete_group(session, superseded, "staged content");
  for (const StagedObject& staged : described) {
    auto listed = after_copy_of(session, file_id, staged);
    const AfterCopy after = listed.ok() ? *listed : AfterCopy::Keep;
    auto done = complete_copy(session, hold, file_id, staged, after);
    if (!done.ok()) {
      log_line(fmt::format("GC: could not complete the copy of {}: {}", staged.key,
                           display(done.error())));
    } else if (after == AfterCopy::Remove) {
      ++deleted;
    }
  }
  return deleted;
}

// Deletes the leftovers under the manifest lock, records only while the
// fresh manifest still lists none of their identifiers; each delete is
// conditional on the listing that judged it. Returns how many staged objects
// went.
std::uint32_t remove_leftovers(const SessionView& session, ManifestLockHold& hold,
                               const Leftovers& leftovers, const Manifest& now) {
  std::vector<Candidate> records;
  for (const Candidate& c : leftovers.records) {
    if (!now.files.contains(std::string(record_id(c.key)))) records.push_back(c);
  }
  if (!records.empty()) {
    const std::uint32_t n = delete_group(session, records, "record");
    log_line(fmt::format("GC: deleted {} records of files no longer listed", n));
  }
  std::map<std::string, std::vector<Candidate>, std::less<>> staged_by_file;
  for (const Candidate& c : leftovers.staged) {
    staged_by_file[std::string(staged_file_id(c.key))].push_back(c);
  }
  std::uint32_t staged = 0;
  for (const auto& [file_id, old] : staged_by_file) {
    const auto it = now.files.find(file_id);
    staged +=
        settle_staged(session, hold, file_id, it == now.files.end() ? nullptr : &it->second, old);
  }
  if (!leftovers.staged.empty()) {
    log_line(fmt::format("GC: deleted {} staged contents of unfinished check-ins", staged));
  }
  return staged;
}

}  // namespace

bool is_orphan_blob(const SessionView& session, const LiveBlobKeys& live,
                    const ListedObject& object) {
  if (live.count(object.key) != 0) return false;
  return is_stale(session, sighting_of(object), kOrphanBlobStaleAge);
}

Result<std::uint32_t, AppError> garbage_collect(const SessionView& session) {
  TAVI_TRY(const Manifest first, fetch_existing_manifest(session));
  const LiveBlobKeys live = live_keys_of(first);
  TAVI_TRY(const std::vector<ListedObject> listed, list_prefix(session.storage, kBlobKeyPrefix));

  // Ages by the rule of every take-over (manifest/staleness.hpp): what this
  // member saw unchanged that long, or what the store's own dates put an hour
  // more than that in the past, so that no clock minutes off (a member's, or
  // one of the store's) makes a fresh blob look old. Without the store's
  // time, nothing seen for the first time can be judged old, and the answer
  // says so.
  std::vector<Candidate> orphans;
  bool undated = false;
  for (const auto& object : listed) {
    // What a retirement left stays where the store cannot delete by tag.
    if (is_retired(object) && !session.storage.keeps_delete_conditions()) continue;
    if (is_orphan_blob(session, live, object)) {
      orphans.push_back(Candidate{Candidate::Kind::Blob, object.key, object.etag,
                                  object.last_modified, is_retired(object)});
    } else if (!object.listed_at) {
      undated = undated || live.count(object.key) == 0;
    }
  }
  if (orphans.empty() && undated) return err(AppError::message(std::string(kGcNoStoreTimeText)));
  const Leftovers leftovers = find_leftovers(session, first);
  if (orphans.empty() && leftovers.empty()) return std::uint32_t{0};

  // An upload may reuse an old blob that this run saw as an orphan and commit
  // its entry after the first fetch, or replace it. Under the manifest lock
  // no entry can be committed, so a fresh manifest and a fresh listing there
  // decide which orphans are still orphans, unchanged since they were judged.
  // A long run gives the lock up after a while and takes it again (with a
  // fresh look), so that other members' changes get their turn.
  std::uint32_t deleted = 0;
  std::uint32_t staged_removed = 0;
  std::size_t attempted = 0;
  std::size_t next = 0;
  bool first_hold = true;
  do {
    auto held = with_manifest_lock(session, [&](ManifestLockHold& hold) -> Status<AppError> {
      TAVI_TRY(const Manifest now, fetch_existing_manifest(session));
      if (first_hold && !leftovers.empty()) {
        TAVI_TRY_VOID(hold.confirm());
        staged_removed = remove_leftovers(session, hold, leftovers, now);
      }
      if (next >= orphans.size()) return kOk;
      const LiveBlobKeys live_now = live_keys_of(now);
      TAVI_TRY(const auto listed_now, listed_by_key(session, kBlobKeyPrefix));
      const Duration taken = session.clock.steady();
      do {
        std::vector<Candidate> group;
        for (const std::size_t end = std::min(orphans.size(), next + kGcDeletesInFlight);
             next < end; ++next) {
          const Candidate& c = orphans[next];
          if (live_now.count(c.key) == 0 && unchanged(listed_now, c)) group.push_back(c);
        }
        TAVI_TRY_VOID(hold.confirm());
        attempted += group.size();
        deleted += delete_group(session, group, "orphan");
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
  } while (next < orphans.size());
  // Orphans that all turned out live under the lock: nothing to report.
  if (attempted > 0) log_line(fmt::format("GC: deleted {} orphaned blobs", deleted));
  return deleted + staged_removed;
}

}  // namespace tavilund
