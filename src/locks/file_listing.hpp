// The file list: one FileInfo row per manifest entry with the file's lock
// status as the calling member sees it, built from one pass over every lock
// object of the workspace. The same pass releases the locks that expired long
// ago (by the rule of manifest/staleness.hpp), without a history line, while
// the rows of that call still show them as "LockedExpired".
//
// Steps of list_files:
//   1. joined fetch: the manifest (fetch_manifest, with the cached copy) and
//      the first page of the keys under ".tavilund/locks/", concurrently;
//      where more keys follow, the rest of them by ranges listed side by
//      side (ObjectStore::list_rest, at most 16 ranges at once), cut at every
//      900th lock key of the manifest's files after that page (a tenth under
//      the page the service gave), so that a lock object on every file takes
//      two round trips rather than one per page; every key under the prefix
//      is listed whatever the cuts;
//   2. every listed key read with get_object, at most 32 reads in flight,
//      except the release markers the listing shows by their size and
//      entity tag (listed_as_release_marker: nothing to read), and the lock
//      objects that still carry the tag under which the session's cache
//      holds their body: those bodies come from the cache, which then keeps
//      the listed keys only and takes each body just read that holds a lock
//      record of its key's file;
//   3. the outcomes, in the order the reads finished (read_lock_body): a
//      failed read is dropped; bytes that are not UTF-8 give
//        "[tavilund] Warning: non-UTF8 lock file at KEY";
//      a text that is not a lock record, or a lock whose file_id is not a
//      valid identifier or is not the identifier its key names
//      (".tavilund/locks/" + file_id + ".lock"), gives
//        "[tavilund] Warning: corrupted lock file at KEY";
//      both are dropped, and so is a release marker (no lock, no warning);
//      every other lock enters the lock table;
//   4. each lock of the table that has expired for acting on
//      (lock_lifetime by the rule of manifest/staleness.hpp: seen unchanged
//      that long by this member, or that long and an hour more by the
//      store's dates of the answer that gave its body) is read again and
//      released under the key it was listed under only while it still holds
//      the body judged expired (a checkout made meanwhile keeps its lock), at
//      most 32 at once, every outcome ignored; the table stays;
//   5. one row per manifest entry, in the map's (undefined) order: no lock:
//      Available; expired as in 4: LockedExpired; held under the member's own
//      display name (byte for byte): LockedByYou; otherwise LockedByOther.
// The command neither takes the manifest write mutex nor the manifest lock.
//
// Thread-safety: any number of listings may run at once on one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/time.hpp"
#include "locks/lock_file.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::size_t kMaxLockReadsInFlight = 32;
inline constexpr std::size_t kMaxLockDeletesInFlight = 32;
inline constexpr std::size_t kMaxLockListingsInFlight = 16;
// The listing page assumed where the first page gave no key to measure by.
inline constexpr std::size_t kLockListPage = 1000;

struct FileStatus {
  struct Available {
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct LockedByYou {
    UtcTime locked_at;
    std::optional<UtcTime> expires_at;
    LockType lock_type = LockType::Timed;
    friend bool operator==(const LockedByYou&, const LockedByYou&) = default;
  };
  struct LockedByOther {
    std::string locked_by;
    UtcTime locked_at;
    std::optional<UtcTime> expires_at;
    LockType lock_type = LockType::Timed;
    friend bool operator==(const LockedByOther&, const LockedByOther&) = default;
  };
  struct LockedExpired {
    std::string locked_by;
    UtcTime locked_at;
    friend bool operator==(const LockedExpired&, const LockedExpired&) = default;
  };
  std::variant<Available, LockedByYou, LockedByOther, LockedExpired> v;

  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// One row of the file list.
struct FileInfo {
  std::string file_id;
  std::string name;
  std::string folder;
  std::uint64_t size = 0;
  std::string uploaded_by;
  UtcTime uploaded_at;
  std::uint32_t version = 0;
  FileStatus status;

  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// The status of a file locked by `lock`, for the member `display_name`, where
// `expired` says whether the lock has expired by the listing's rule
// (manifest/staleness.hpp); a file without a lock is Available.
FileStatus status_of(const LockFile& lock, std::string_view display_name, bool expired);

// The row's record (also the page's type; written only): "file_id", "name",
// "folder", "size", "uploaded_by", "uploaded_at", "version", "status", then
// the status's fields at the same level ("locked_by", "locked_at",
// "expires_at" (null when none; always present for the two held states),
// "lock_type" as "Timed" or "Indefinite"). Times in UTC with "+00:00".
const json::Record<FileInfo>& file_info_record();

// The JSON array of the rows ("[]" when empty), compact.
std::string file_list_json(const std::vector<FileInfo>& rows);

// The listing above. Returns the rows, or
//   the error of fetch_manifest (whatever the listing of lock objects gave)
//   AppError::S3 with the listing's error, when only the listing failed
AppResult<std::vector<FileInfo>> list_files(const SessionView& session);

}  // namespace tavilund
