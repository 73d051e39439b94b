#include "locks/detail/lock_steps.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "lib/utf8.hpp"
#include "locks/lock_file.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund::detail {

namespace {

// A file's lock as a read found it, with the read's entity tag.
struct ReadLock {
  std::optional<LockFile> lock;
  std::string etag;
};

// The file's lock, or std::nullopt when it has none: no object, or a body
// that is not UTF-8, not a lock record, or a lock naming another file (a
// corrupted lock object, not a lock).
Result<ReadLock, S3Error> read_lock_of(const SessionView& session, std::string_view file_id) {
  ReadLock out;
  auto body = get_object(session.storage, lock_key(file_id), kLockReadLimit, &out.etag);
  if (!body.ok()) {
    if (body.error().is_not_found()) return ReadLock{};
    return err(std::move(body).error());
  }
  if (utf8::error(ByteView(*body)).has_value()) return out;
  auto lock = parse_lock_file(to_string(*body));
  if (lock.ok() && lock->file_id == file_id) out.lock = std::move(lock).value();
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
  if (lock && lock->locked_by != session.display_name && !is_lock_expired(*lock, session.clock)) {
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

Result<bool, S3Error> delete_lock_as_read(const S3Storage& storage, std::string_view key,
                                          std::string_view etag) {
  TAVI_TRY(const ConditionalDelete deleted, delete_object_if_match(storage, key, etag));
  return deleted != ConditionalDelete::Changed;
}

Result<bool, S3Error> delete_lock_if_unchanged(const S3Storage& storage, std::string_view key,
                                               ByteView judged) {
  std::string etag;
  auto now = get_object(storage, key, kLockReadLimit, &etag);
  if (!now.ok()) {
    if (now.error().is_not_found()) return false;
    return err(std::move(now).error());
  }
  if (!std::equal(now->begin(), now->end(), judged.begin(), judged.end())) return false;
  TAVI_TRY(const ConditionalDelete deleted, delete_object_if_match(storage, key, etag));
  return deleted == ConditionalDelete::Deleted;
}

Result<bool, S3Error> delete_lock_now(const S3Storage& storage, std::string_view key) {
  std::string etag;
  auto now = get_object(storage, key, kLockReadLimit, &etag);
  if (!now.ok()) {
    if (now.error().is_not_found()) return false;
    return err(std::move(now).error());
  }
  TAVI_TRY(const ConditionalDelete deleted, delete_object_if_match(storage, key, etag));
  return deleted == ConditionalDelete::Deleted;
}

}  // namespace tavilund::detail
