// Steps shared by the lock workflows (checkout, check-in, cancelling,
// breaking, deleting, the listing): the live-lock check before a file's lock
// is released by its holder, and the deletes of lock objects.
//
// Thread-safety: functions without state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "manifest/session_view.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund::detail {

// Reads the file's lock object. Returns ok when there is none, when its body
// is not UTF-8, not a lock record or names another file, when it is held under the session's own
// display name (byte for byte), or when it expired by the 300-second rule of
// is_lock_expired (session clock). Returns LockError::Locked (holder and
// locked_at) when another member holds a live lock, or AppError::S3 when the
// read fails for another reason than not-found.
Status<AppError> refuse_if_locked_by_other(const SessionView& session, std::string_view file_id);

// Who holds a file's lock and since when: what a release compares to make sure
// the lock it deletes is still the one it started from.
struct LockHolding {
  std::string locked_by;
  UtcTime locked_at;

  friend bool operator==(const LockHolding&, const LockHolding&) = default;
};

// refuse_if_locked_by_other that also answers the lock it judged: its holding,
// or std::nullopt when the file has no lock (no object, or a body that is not
// a lock of this file).
AppResult<std::optional<LockHolding>> lock_to_release(const SessionView& session,
                                                      std::string_view file_id);

// Reads the file's lock object again. Returns the entity tag of that read
// ("" when there is no lock, or the answer gave none) when its holding is
// still `start` (none then and none now included), so that a delete can be
// made conditional on exactly the lock judged; LockError::BrokenWhileCheckingIn
// when it changed (broken, taken anew or gone), or AppError::S3 when the read
// fails for another reason than not-found.
AppResult<std::string> check_lock_still(const SessionView& session, std::string_view file_id,
                                        const std::optional<LockHolding>& start);

// Every delete of a lock object is made conditional on the entity tag of a
// read made just before it (nothing slow in between), so that a lock taken
// anew since (a break and a new checkout, say) is never deleted. Where the
// service ignores the condition on a delete (see delete_object_if_match) the
// window left is that one round trip.

// Deletes the lock object at `key` as a read just before found it (`etag`).
// Returns true when it was deleted or was already gone, false when it changed
// in between (nothing deleted), or the S3Error of the delete.
Result<bool, S3Error> delete_lock_as_read(const S3Storage& storage, std::string_view key,
                                          std::string_view etag);

// Reads the lock object at `key` again and deletes it only when its body is
// still `judged`, byte for byte, and conditional on that read's tag: a lock
// taken anew since it was judged (the same key, another body) stays. Returns
// true when it was deleted, false when it changed or is gone, or the S3Error
// of the read or the delete.
Result<bool, S3Error> delete_lock_if_unchanged(const S3Storage& storage, std::string_view key,
                                               ByteView judged);

// Reads the lock object at `key` and deletes whatever lock it holds then,
// conditional on that read. Returns true when a lock was deleted, false when
// there was none or it changed between the read and the delete, or the
// S3Error of the read or the delete.
Result<bool, S3Error> delete_lock_now(const S3Storage& storage, std::string_view key);

}  // namespace tavilund::detail
