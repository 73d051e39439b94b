#include "locks/file_listing.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "lib/side_by_side.hpp"
#include "lib/task_runtime.hpp"
#include "lib/time_codec.hpp"
#include "lib/utf8.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_body_cache.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/staleness.hpp"
#include "s3/entity_tag.hpp"

namespace tavilund {
namespace {

struct LockRead {
  std::string key;
  Result<Bytes, S3Error> body;
  std::string etag;                    // bare; "" when the answer gave none
  bool cached = false;                 // the body came from the session's cache
  std::optional<UtcTime> written_at;   // the object's last write, as dated
  std::optional<UtcTime> answered_at;  // by the answer that gave the tag
};

// A lock that may stand in the table, with the key it was listed under, the
// body it was judged by and what showed it.
struct ListedLock {
  LockFile lock;
  std::string key;
  Bytes body;
  std::string etag;
  std::optional<UtcTime> written_at;
  std::optional<UtcTime> answered_at;

  Sighting sighting() const { return Sighting{key, etag, written_at, answered_at}; }
};

// Every listed lock object's body, but for the release markers the listing
// shows by their size and tag: from the session's cache while the object
// still carries the tag its cached body was read under, else read, at most 32
// reads at once. The outcomes in the order the reads finished (cached ones
// first). The cache keeps only the keys listed now.
std::vector<LockRead> fetch_lock_files(const SessionView& session,
                                       const std::vector<ListedObject>& listed) {
  std::vector<LockRead> done;
  done.reserve(listed.size());
  std::vector<const ListedObject*> to_read;
  {
    auto cache = session.lock_bodies.lock();
    std::unordered_map<std::string, CachedLockBody> kept;
    for (const ListedObject& object : listed) {
      const auto id = file_id_of_lock_key(object.key);
      if (id && listed_as_release_marker(*id, object.size, object.etag)) continue;
      const std::string tag = bare_etag(object.etag);
      auto it = cache->by_key.find(object.key);
      if (!tag.empty() && it != cache->by_key.end() && it->second.etag == tag) {
        done.push_back(LockRead{object.key, it->second.body, tag, true, object.last_modified,
                                object.listed_at});
        kept.insert(*it);
      } else {
        to_read.push_back(&object);
      }
    }
    cache->by_key = std::move(kept);
  }
  std::mutex done_mutex;
  (void)for_each_bounded(to_read, kMaxLockReadsInFlight, [&](const ListedObject* object) {
    auto read = get_object_dated(session.storage, object->key, kLockReadLimit);
    const std::lock_guard<std::mutex> held(done_mutex);
    if (!read.ok()) {
      done.push_back(LockRead{object->key, err(std::move(read).error()), {}, false, {}, {}});
      return;
    }
    // Judged by what this read showed: the object may have changed since
    // it was listed.
    done.push_back(LockRead{object->key, std::move(read->body), bare_etag(read->etag), false,
                            read->last_modified, read->answered_at});
  });
  return done;
}

// Keeps a body just read, which held a lock record of its key's file (a lock
// or a marker of another form), for the next listing.
void remember(const SessionView& session, const LockRead& read) {
  if (read.cached || read.etag.empty() || !read.body.ok()) return;
  auto cache = session.lock_bodies.lock();
  cache->by_key.insert_or_assign(read.key, CachedLockBody{read.etag, read.body.value()});
}

// The lock a read delivered, or nothing (with its warning line, where one is
// due). A release marker is no lock, and no warning.
std::optional<ListedLock> interpret(const SessionView& session, LockRead& read) {
  if (!read.body.ok()) return std::nullopt;
  const LockBody body =
      read_lock_body(read.body.value(), file_id_of_lock_key(read.key).value_or(std::string()));
  switch (body.kind) {
    case LockBody::Kind::NotUtf8:
      log_line("Warning: non-UTF8 lock file at " + read.key);
      return std::nullopt;
    case LockBody::Kind::Corrupted:
      // A lock counts only under the key its own file names: a body naming
      // an invalid identifier or another file is a corrupted object.
      log_line("Warning: corrupted lock file at " + read.key);
      return std::nullopt;
    case LockBody::Kind::Marker:
      remember(session, read);
      return std::nullopt;
    case LockBody::Kind::Lock:
      break;
  }
  remember(session, read);
  return ListedLock{*body.lock,           std::move(read.key), std::move(read.body).value(),
                    std::move(read.etag), read.written_at,     read.answered_at};
}

// Where the lock keys after the first listing page are cut for listing them
// side by side: at every `per_range`-th lock key of the index's files beyond
// the page's last key, so that each range holds about one page where every
// file has a lock object. Keys the index does not name only make a range
// page on; no key is missed whatever the index holds.
std::vector<std::string> lock_key_cuts(const Manifest& files, const ListedPage& first) {
  std::vector<std::string> keys;
  const std::string* last = first.objects.empty() ? nullptr : &first.objects.back().key;
  for (const auto& entry : files.files) {
    std::string key = lock_key(entry.first);
    if (last == nullptr || key > *last) keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  // A tenth under a page: keys the index does not name seldom make a range
  // take a second page.
  const std::size_t page = first.objects.empty() ? kLockListPage : first.objects.size();
  const std::size_t per_range = std::max<std::size_t>(1, page - page / 10);
  std::vector<std::string> cuts;
  for (std::size_t i = per_range; i < keys.size(); i += per_range) {
    cuts.push_back(std::move(keys[i - 1]));
  }
  return cuts;
}

// What step 1 fetched: the index, and every lock object listed.
struct Joined {
  Manifest manifest;
  std::vector<ListedObject> objects;
};

// Step 1, the joined fetch: the index beside the listing's first page; the
// rest of the listing (where there is more) in ranges cut at the index's
// lock keys, side by side.
AppResult<Joined> joined_fetch(const SessionView& session) {
  auto [fetched, first_page] = at_once(
      [&] { return fetch_manifest(session); },
      [&]() -> AppResult<ListedPage> {
        TAVI_TRY(ListedPage page, list_page_from(session.storage, kLockKeyPrefix, ListFrom{}));
        return page;
      });
  TAVI_TRY(Manifest manifest, std::move(fetched));
  TAVI_TRY(ListedPage first, std::move(first_page));
  std::vector<std::string> cuts;
  if (!first.next.empty()) cuts = lock_key_cuts(manifest, first);
  TAVI_TRY(std::vector<ListedObject> objects,
           list_rest(session.storage, kLockKeyPrefix, std::move(first),
                     RangedListing{std::move(cuts), kMaxLockListingsInFlight, 0}));
  return Joined{std::move(manifest), std::move(objects)};
}

// A row's lock type: "Timed" or "Indefinite".
const json::EnumCodec<LockType>& listed_lock_type_codec() {
  static const auto codec =
      json::enum_of<LockType>({{lock_type_list_text(LockType::Timed), LockType::Timed},
                               {lock_type_list_text(LockType::Indefinite), LockType::Indefinite}});
  return codec;
}

}  // namespace

FileStatus status_of(const LockFile& lock, std::string_view display_name, bool expired) {
  if (expired) return FileStatus{FileStatus::LockedExpired{lock.locked_by, lock.locked_at}};
  if (lock.locked_by == display_name) {
    return FileStatus{FileStatus::LockedByYou{lock.locked_at, lock.expires_at, lock.lock_type}};
  }
  return FileStatus{
      FileStatus::LockedByOther{lock.locked_by, lock.locked_at, lock.expires_at, lock.lock_type}};
}

const json::Record<FileInfo>& file_info_record() {
  static const auto record = [] {
    using S = FileStatus;
    const auto time = utc_time_offset_codec();
    const auto by_you =
        json::Record<S::LockedByYou>("LockedByYou")
            .field("locked_at", &S::LockedByYou::locked_at, time)
            .field("expires_at", &S::LockedByYou::expires_at, time)
            .field("lock_type", &S::LockedByYou::lock_type, listed_lock_type_codec());
    const auto by_other =
        json::Record<S::LockedByOther>("LockedByOther")
            .field("locked_by", &S::LockedByOther::locked_by)
            .field("locked_at", &S::LockedByOther::locked_at, time)
            .field("expires_at", &S::LockedByOther::expires_at, time)
            .field("lock_type", &S::LockedByOther::lock_type, listed_lock_type_codec());
    const auto expired = json::Record<S::LockedExpired>("LockedExpired")
                             .field("locked_by", &S::LockedExpired::locked_by)
                             .field("locked_at", &S::LockedExpired::locked_at, time);
    const auto status = [](std::string tag, const auto& fields) {
      using A = typename std::decay_t<decltype(fields)>::value_type;
      return json::alternative<FileInfo, A>(std::move(tag), fields, [](const FileInfo& row) {
        return std::get_if<A>(&row.status.v);
      });
    };
    return json::Record<FileInfo>("FileInfo")
        .field("file_id", &FileInfo::file_id)
        .field("name", &FileInfo::name)
        .field("folder", &FileInfo::folder)
        .field("size", &FileInfo::size)
        .field("uploaded_by", &FileInfo::uploaded_by)
        .field("uploaded_at", &FileInfo::uploaded_at, time)
        .field("version", &FileInfo::version)
        .tagged("status", json::TsForm::Flat, "FileStatus",
                {status("Available", json::Record<S::Available>("Available")),
                 status("LockedByYou", by_you), status("LockedByOther", by_other),
                 status("LockedExpired", expired)});
  }();
  return record;
}

std::string file_list_json(const std::vector<FileInfo>& rows) {
  static const auto codec = json::vector_of(file_info_record());
  return json::write_text(rows, codec);
}

AppResult<std::vector<FileInfo>> list_files(const SessionView& session) {
  // 1.
  TAVI_TRY(const Joined joined, joined_fetch(session));
  const std::vector<ListedObject>& objects = joined.objects;

  // 2-3. The lock table. A release marker is no lock.
  std::unordered_map<std::string, ListedLock> locks;
  for (auto& read : fetch_lock_files(session, objects)) {
    if (auto listed = interpret(session, read)) {
      std::string file_id = listed->lock.file_id;
      locks.insert_or_assign(std::move(file_id), std::move(*listed));
    }
  }
  {
    std::unordered_set<std::string> keys;
    keys.reserve(objects.size());
    for (const ListedObject& object : objects) keys.insert(object.key);
    session.sightings.keep_only(kLockKeyPrefix, keys);
  }

  // 4. Long-expired locks are released, each only while it still holds the
  // body judged expired: a checkout made since then keeps its lock. Expired
  // is judged by the rule of every take-over (manifest/staleness.hpp), and
  // the row shows what that judgement found.
  std::unordered_map<std::string, bool> expired;
  std::vector<const ListedLock*> to_release;
  for (const auto& [file_id, listed] : locks) {
    const bool gone = detail::is_expired_to_act(session, listed.lock, listed.sighting());
    expired.emplace(file_id, gone);
    if (gone) to_release.push_back(&listed);
  }
  if (!to_release.empty()) {
    (void)for_each_bounded(to_release, kMaxLockDeletesInFlight, [&](const ListedLock* listed) {
      (void)detail::delete_lock_if_unchanged(session, listed->lock.file_id, listed->body);
    });
  }

  // 5. The rows.
  const Manifest& files = joined.manifest;
  std::vector<FileInfo> rows;
  rows.reserve(files.files.size());
  for (const auto& [file_id, entry] : files.files) {
    const auto it = locks.find(file_id);
    const FileStatus status =
        it == locks.end() ? FileStatus{FileStatus::Available{}}
                          : status_of(it->second.lock, session.display_name, expired.at(file_id));
    rows.push_back(FileInfo{file_id, entry.name, entry.folder, entry.size, entry.uploaded_by,
                            entry.uploaded_at, entry.version, status});
  }
  return rows;
}

}  // namespace tavilund
