// Steps shared by the lock workflows (checkout, check-in, cancelling,
// breaking, deleting, the listing): the opening read of the index beside the
// file's lock object, the one read of a file's lock object,
// the expiry test every action on a lock takes, the live-lock check before a
// file's lock is released by its holder, and the releases of lock objects.
//
// A release never leaves two holders, whatever a request's delay. Every
// release is conditional on the entity tag of a read made just before it
// (nothing slow in between), so that a lock taken anew since (a break and a
// new checkout, say) stays: the store's release (ObjectStore::release), with
// the file's release marker (locks/lock_file.hpp) for the marker. Where the
// service keeps the condition of a delete (moto, AWS) that is one DELETE
// If-Match the tag. Elsewhere (the Ceph gateway deletes whatever tag the
// If-Match names) a lock object is never deleted while its file is listed:
// the lock is overwritten with the marker by a write If-Match the tag, which
// the service keeps atomically, and the marker stays. A checkout writes its
// lock over the marker If-Match the marker's tag, so a release held back on
// its way for any time lands on nothing but the lock it judged, and of all
// who take a marker at once one write lands. A service that keeps no write
// condition at all has only the read's tag.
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
#include "locks/lock_file.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"
#include "manifest/staleness.hpp"
#include "s3/object_store.hpp"

namespace tavilund::detail {

// A file's lock object as one read found it.
struct LockObject {
  bool exists = false;
  LockBody body;                       // what its bytes hold (when it exists)
  Bytes bytes;                         // as read
  std::string etag;                    // of the read; "" when the answer gave none
  std::optional<UtcTime> written_at;   // its Last-Modified
  std::optional<UtcTime> answered_at;  // the read's Date

  // The lock it holds: none for no object, a release marker, or bytes that
  // are not a lock of this file (a corrupted object, not a lock).
  const LockFile* lock() const {
    return exists && body.kind == LockBody::Kind::Lock ? &*body.lock : nullptr;
  }
  bool is_marker() const { return exists && body.kind == LockBody::Kind::Marker; }
  Sighting sighting(std::string_view key) const { return {key, etag, written_at, answered_at}; }
};

// Reads the file's lock object (read_lock_body). Returns it (exists = false
// when there is none), or the S3Error of a read that failed for another
// reason than not-found.
Result<LockObject, S3Error> read_lock_object(const SessionView& session, std::string_view file_id);

// The index and the file's lock object, read side by side: what a checkout
// and a check-in open with.
struct ListedWithLock {
  Manifest manifest;
  FileEntry entry;                   // the file's, in `manifest`
  Result<LockObject, S3Error> lock;  // the read made beside the index's
};
// Reads both (the lock of an identifier that names no key is never read) and
// judges the index first. Returns them, the fetch's error, or
// file_not_found(id) for an identifier that is invalid or not listed.
AppResult<ListedWithLock> read_listed_with_lock(const SessionView& session,
                                                std::string_view file_id);

// True when `lock`, which an answer showed as `seen`, has expired for any
// action on it (a release by another member, a delete of the file, the
// listing's removal): its lock_lifetime has passed by the rule of
// manifest/staleness.hpp. A lock that never expires never has.
bool is_expired_to_act(const SessionView& session, const LockFile& lock, const Sighting& seen);

// Who holds a file's lock and since when: what a release compares to make sure
// the lock it deletes is still the one it started from.
struct LockHolding {
  std::string locked_by;
  UtcTime locked_at;

  friend bool operator==(const LockHolding&, const LockHolding&) = default;
};

// Reads the file's lock object and answers the lock a release by this member
// would release: its holding, or std::nullopt when the file has no lock (no
// object, a release marker, or bytes that are not a lock of this file).
// Returns LockError::Locked (holder and locked_at) when another member holds
// a lock that has not expired (is_expired_to_act), or AppError::S3 when the
// read fails for another reason than not-found. A lock held under the
// session's own display name (byte for byte) is this member's.
AppResult<std::optional<LockHolding>> lock_to_release(const SessionView& session,
                                                      std::string_view file_id);
// lock_to_release judging `read`, a read_lock_object of the file made by the
// caller (beside other requests); the same answers.
AppResult<std::optional<LockHolding>> lock_to_release_as_read(const SessionView& session,
                                                              std::string_view file_id,
                                                              Result<LockObject, S3Error> read);

// Reads the file's lock object again. Returns the entity tag of that read
// ("" when there is no lock, or the answer gave none) when its holding is
// still `start` (none then and none now included), so that a release can be
// made conditional on exactly the lock judged; LockError::BrokenWhileCheckingIn
// when it changed (broken, taken anew or gone), or AppError::S3 when the read
// fails for another reason than not-found.
AppResult<std::string> check_lock_still(const SessionView& session, std::string_view file_id,
                                        const std::optional<LockHolding>& start);
// check_lock_still judging `read`, a read_lock_object of the file made by
// the caller (beside other requests); the same answers.
AppResult<std::string> lock_still_as_read(Result<LockObject, S3Error> read,
                                          const std::optional<LockHolding>& start);

// Releases the file's lock object as a read just before found it (`etag`), as
// described above (ObjectStore::release with the file's marker). Returns true when it was released
// or was already gone (or released by another member meanwhile: the file's marker stands), false
// when it changed in between (nothing written), or the S3Error of the write or the delete. An empty
// tag (an answer without one) deletes without a condition.
Result<bool, S3Error> delete_lock_as_read(const SessionView& session, std::string_view file_id,
                                          std::string_view etag);

// Reads the file's lock object again and releases it (delete_lock_as_read)
// only when its bytes are still `judged`, byte for byte, conditional on that
// read's tag: a lock taken anew since it was judged (the same key, other
// bytes) stays. Returns true when it was released, false when it changed or
// is gone, or the S3Error of the read or the release.
Result<bool, S3Error> delete_lock_if_unchanged(const SessionView& session, std::string_view file_id,
                                               ByteView judged);

}  // namespace tavilund::detail
