#include "locks/detail/lock_steps.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "lib/utf8.hpp"
#include "locks/lock_file.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund::detail {

namespace {

// A file's lock as a read found it, with the read's entity tag and dates.
struct ReadLock {
  std::optional<LockFile> lock;
  std::string etag;
  LockSeen seen;
};

// The file's lock, or std::nullopt when it has none: no object, or a body
// that is not UTF-8, not a lock record, or a lock naming another file (a
// corrupted lock object, not a lock).
Result<ReadLock, S3Error> read_lock_of(const SessionView& session, std::string_view file_id) {
  auto read = get_object_dated(session.storage, lock_key(file_id), kLockReadLimit);
  if (!read.ok()) {
    if (read.error().is_not_found()) return ReadLock{};
    return err(std::move(read).error());
  }
  ReadLock out{std::nullopt, std::move(read->etag), {read->last_modified, read->answered_at}};
  if (utf8::error(ByteView(read->body)).has_value()) return out;
  auto lock = parse_lock_file(to_string(read->body));
  if (lock.ok() && lock->file_id == file_id && !is_release_marker(*lock)) {
    out.lock = std::move(lock).value();
  }
  return out;
}

std::optional<LockHolding> holding_of(const std::optional<LockFile>& lock) {
  if (!lock) return std::nullopt;
  return LockHolding{lock->locked_by, lock->locked_at};
}

}  // namespace

AppResult<std::optional<LockHolding>> lock_to_release(const SessionView& session,
                                                      std::string_view file_id) {
  auto read = read_lock_of(session, file_id);
  if (!read.ok()) return err(AppError(std::move(read).error()));
  const std::optional<LockFile>& lock = read->lock;
  if (lock && lock->locked_by != session.display_name &&
      !is_lock_expired_on_store_clock(*lock, read->seen, session.clock)) {
    return err(LockError{LockError::Locked{lock->locked_by, lock->locked_at}});
  }
  return holding_of(lock);
}

Status<AppError> refuse_if_locked_by_other(const SessionView& session, std::string_view file_id) {
  TAVI_TRY_VOID(lock_to_release(session, file_id));
  return kOk;
}

AppResult<std::string> check_lock_still(const SessionView& session, std::string_view file_id,
                                        const std::optional<LockHolding>& start) {
  auto read = read_lock_of(session, file_id);
  if (!read.ok()) return err(AppError(std::move(read).error()));
  if (holding_of(read->lock) != start) return err(LockError{LockError::BrokenWhileCheckingIn{}});
  return std::move(read->etag);
}

Result<bool, S3Error> delete_lock_as_read(const SessionView& session, std::string_view file_id,
                                          std::string_view etag) {
  const ObjectStore& storage = session.storage;
  const std::string key = lock_key(file_id);
  const ServiceQuirks& quirks = storage.quirks();
  auto by_tag = [&]() -> Result<bool, S3Error> {
    TAVI_TRY(const ConditionalDelete deleted, delete_object_if_match(storage, key, etag));
    return deleted != ConditionalDelete::Changed;
  };
  if (etag.empty() || quirks.has(ServiceQuirks::Quirk::KeepsDeleteConditions)) return by_tag();

  auto marker = serialize_lock_file(
      release_marker(std::string(file_id), session.display_name, session.clock.now()));
  // The writer's own records always serialise; should one not, the tag alone.
  if (!marker.ok()) return by_tag();
  auto marked = put_object_if_match(storage, key, to_bytes(*marker), etag);
  if (!marked.ok()) {
    if (!marked.error().is_conflict()) return err(std::move(marked).error());
    // Changed, or gone (a write If-Match on a missing key is refused too).
    TAVI_TRY(const HeadObjectResult now, head_object(storage, key));
    return !now.exists;
  }
  if (*marked == ConditionalWrite::NotImplemented) return by_tag();
  // The key holds this member's marker: nothing else can stand there until
  // it goes. A delete that fails is that failure; the marker it leaves is no
  // lock to any reader, and ages out.
  // One attempt: a retry whose first attempt landed late would delete a lock
  // taken after the marker went.
  TAVI_TRY_VOID(delete_object_once(storage, key));
  return true;
}

Result<AtLockKey, S3Error> look_at_lock_key(const SessionView& session, std::string_view file_id) {
  auto read = get_object_dated(session.storage, lock_key(file_id), kLockReadLimit);
  if (!read.ok()) {
    if (read.error().is_not_found()) return AtLockKey::Free;
    return err(std::move(read).error());
  }
  if (!holds_release_marker(read->body)) return AtLockKey::Lock;
  if (!is_stale_release_marker(LockSeen{read->last_modified, read->answered_at})) {
    return AtLockKey::BeingReleased;
  }
  TAVI_TRY(const bool removed, delete_lock_as_read(session, file_id, read->etag));
  return removed ? AtLockKey::Free : AtLockKey::Lock;
}

namespace {

// Reads the lock object and deletes it as read, when it still holds `judged`
// (any body when none is given).
Result<bool, S3Error> delete_lock_read_now(const SessionView& session, std::string_view file_id,
                                           std::optional<ByteView> judged) {
  std::string etag;
  auto now = get_object(session.storage, lock_key(file_id), kLockReadLimit, &etag);
  if (!now.ok()) {
    if (now.error().is_not_found()) return false;
    return err(std::move(now).error());
  }
  if (judged && !std::equal(now->begin(), now->end(), judged->begin(), judged->end())) {
    return false;
  }
  return delete_lock_as_read(session, file_id, etag);
}

}  // namespace

Result<bool, S3Error> delete_lock_if_unchanged(const SessionView& session, std::string_view file_id,
                                               ByteView judged) {
  return delete_lock_read_now(session, file_id, judged);
}

Result<bool, S3Error> delete_lock_now(const SessionView& session, std::string_view file_id) {
  return delete_lock_read_now(session, file_id, std::nullopt);
}

}  // namespace tavilund::detail
