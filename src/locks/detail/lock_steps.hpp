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
#include "s3/object_store.hpp"

namespace tavilund::detail {

// Reads the file's lock object. Returns ok when there is none (a release
// marker is none), when its body
// is not UTF-8, not a lock record or names another file, when it is held under the session's own
// display name (byte for byte), or when it expired by the 300-second rule of
// is_lock_expired on the store's clock (on_store_clock). Returns LockError::Locked (holder and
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
// service keeps the condition of a delete (Quirk::KeepsDeleteConditions)
// that is one DELETE If-Match the tag. Elsewhere (Ceph RGW deletes whatever
// tag the If-Match names) the lock is first overwritten with a release
// marker (locks/lock_file.hpp) by a write If-Match the tag, which the service
// keeps atomically: of all who judged the same lock, one marker lands, and
// while it stands no checkout can create a lock under the key; only then is
// it deleted, without a condition. A marker left by a delete that failed is
// no lock to any reader, and is removed once it is kReleaseMarkerStaleAge
// old. The window left is a delete held back on its way longer than that age.
// A service that keeps no write condition either has only the read's tag.

// Deletes the file's lock object as a read just before found it (`etag`).
// Returns true when it was deleted or was already gone, false when it changed
// in between (nothing deleted), or the S3Error of the write or the delete (a
// release marker may then stand in its place).
Result<bool, S3Error> delete_lock_as_read(const SessionView& session, std::string_view file_id,
                                          std::string_view etag);

// What stands under a file's lock key that a create-only write met.
enum class AtLockKey {
  Lock,           // a lock (or anything that is not a release marker)
  BeingReleased,  // a release marker whose release is under way
  Free,           // nothing any more, or a release marker left behind long
                  // ago, which this look removed
};

// Reads the file's lock object and tells which; a stale release marker is
// removed (delete_lock_as_read). Returns that, or the S3Error of the read.
Result<AtLockKey, S3Error> look_at_lock_key(const SessionView& session, std::string_view file_id);

// Reads the file's lock object again and deletes it only when its body is
// still `judged`, byte for byte, and conditional on that read's tag: a lock
// taken anew since it was judged (the same key, another body) stays. Returns
// true when it was deleted, false when it changed or is gone, or the S3Error
// of the read or the delete.
Result<bool, S3Error> delete_lock_if_unchanged(const SessionView& session, std::string_view file_id,
                                               ByteView judged);

// Reads the file's lock object and deletes whatever lock it holds then,
// conditional on that read. Returns true when a lock was deleted, false when
// there was none or it changed between the read and the delete, or the
// S3Error of the read or the delete.
Result<bool, S3Error> delete_lock_now(const SessionView& session, std::string_view file_id);

}  // namespace tavilund::detail
