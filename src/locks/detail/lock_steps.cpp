/*
 * Reads a file's lock object and turns the answer into decisions: whether this member may act on
 * the lock, whether it is still the one judged earlier, and whether it could be released.
 * Functions that read for themselves hand the answer to an `_as_read` twin, so a read made beside
 * other requests is judged alike. The holding that lock_to_release gives is the `start` of
 * check_lock_still, whose returned tag then conditions delete_lock_as_read. Nothing is kept
 * between calls.
 */
#include "locks/detail/lock_steps.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "lib/file_id.hpp"
#include "lib/side_by_side.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"

namespace tavilund::detail {

namespace {

// Holder and lock time alone identify a lock: the same member's new checkout counts as another
// lock through its different locked_at.
std::optional<LockHolding> holding_of(const LockFile* lock) {
  if (lock == nullptr) return std::nullopt;
  return LockHolding{lock->locked_by, lock->locked_at};
}

}  // namespace

Result<LockObject, S3Error> read_lock_object(const SessionView& session, std::string_view file_id) {
  auto read = get_object_dated(session.storage, lock_key(file_id), kLockReadLimit);
  if (!read.ok()) {
    // A missing object is an answer, not a failure: lock() is then null and the tag empty.
    if (read.error().is_not_found()) return LockObject{};
    return err(std::move(read).error());
  }
  LockObject out;
  out.exists = true;
  // Must come before the move below, which takes the bytes it parses.
  out.body = read_lock_body(read->body, file_id);
  out.bytes = std::move(read->body);
  out.etag = std::move(read->etag);
  out.written_at = read->last_modified;
  out.answered_at = read->answered_at;
  return out;
}

AppResult<ListedWithLock> read_listed_with_lock(const SessionView& session,
                                                std::string_view file_id) {
  const bool valid_id = is_valid_file_id(file_id);
  auto [fetched, lock] = at_once([&] { return fetch_manifest(session); },
                                 [&]() -> Result<LockObject, S3Error> {
                                   if (!valid_id) return LockObject{};
                                   return read_lock_object(session, file_id);
                                 });
  TAVI_TRY(Manifest manifest, std::move(fetched));
  // Tested after the fetch's own error, which therefore wins even for an invalid identifier.
  if (!valid_id) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  FileEntry entry = it->second;
  // A failed lock read does not fail this call; its error travels in `lock` until the caller
  // judges it.
  return ListedWithLock{std::move(manifest), std::move(entry), std::move(lock)};
}

bool is_expired_to_act(const SessionView& session, const LockFile& lock, const Sighting& seen) {
  const auto lifetime = lock_lifetime(lock);
  return lifetime && is_stale(session, seen, *lifetime);
}

AppResult<std::optional<LockHolding>> lock_to_release(const SessionView& session,
                                                      std::string_view file_id) {
  return lock_to_release_as_read(session, file_id, read_lock_object(session, file_id));
}

AppResult<std::optional<LockHolding>> lock_to_release_as_read(const SessionView& session,
                                                              std::string_view file_id,
                                                              Result<LockObject, S3Error> answer) {
  TAVI_TRY(const LockObject read, std::move(answer));
  const LockFile* lock = read.lock();
  // For a session named Ann, Ann's lock passes without an expiry test, Bob's expired lock passes
  // and yields Bob's holding, and Bob's live lock gives Locked.
  if (lock != nullptr && lock->locked_by != session.display_name &&
      !is_expired_to_act(session, *lock, read.sighting(lock_key(file_id)))) {
    return err(LockError{LockError::Locked{lock->locked_by, lock->locked_at}});
  }
  return holding_of(lock);
}

AppResult<std::string> check_lock_still(const SessionView& session, std::string_view file_id,
                                        const std::optional<LockHolding>& start) {
  return lock_still_as_read(read_lock_object(session, file_id), start);
}

AppResult<std::string> lock_still_as_read(Result<LockObject, S3Error> answer,
                                          const std::optional<LockHolding>& start) {
  TAVI_TRY(LockObject read, std::move(answer));
  // With an empty `start`, a marker also matches, and its own tag is returned.
  if (holding_of(read.lock()) != start) return err(LockError{LockError::BrokenWhileCheckingIn{}});
  return std::move(read.etag);
}

Result<bool, S3Error> delete_lock_as_read(const SessionView& session, std::string_view file_id,
                                          std::string_view etag) {
  TAVI_TRY(const Release released, session.storage.release(lock_key(file_id), etag,
                                                           to_bytes(release_marker_text(file_id))));
  // Only Changed means the lock stayed.
  return released != Release::Changed;
}

Result<bool, S3Error> delete_lock_if_unchanged(const SessionView& session, std::string_view file_id,
                                               ByteView judged) {
  std::string etag;
  auto now = get_object(session.storage, lock_key(file_id), kLockReadLimit, &etag);
  if (!now.ok()) {
    // Already gone counts as false here, though delete_lock_as_read reports it as true.
    if (now.error().is_not_found()) return false;
    return err(std::move(now).error());
  }
  // The four-iterator form compares lengths too, so a body that merely begins with `judged` does
  // not match.
  if (!std::equal(now->begin(), now->end(), judged.begin(), judged.end())) return false;
  return delete_lock_as_read(session, file_id, etag);
}

}  // namespace tavilund::detail
