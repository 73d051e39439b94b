// Breaking locks and the stale-lock clean-up.
//
//   force_unlock_with_history  releases whatever lock a file has and appends a
//                              "force_unlocked" history line;
//   force_unlock_file          the command body: checks the identifier and
//                              cleans the reason first; given the locked_at
//                              of the lock the member saw, breaks only that
//                              lock;
//   cleanup_stale_locks        lists every lock object, and breaks each one that
//                              is_stale_lock judges stale with the reason
//                              "auto-cleanup: stale lock"; returns the count.
//
// Neither touches the manifest, the blobs or any local file.
//
// Thread-safety: the functions keep no state; any number may run at once on
// views of one session. The clean-up handles lock objects one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "locks/lock_file.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::string_view kStaleLockReason = "auto-cleanup: stale lock";
inline constexpr std::int64_t kDefaultMaxIndefiniteAgeDays = 30;
inline constexpr std::int64_t kDefaultMaxExpiredGraceHours = 24;
// The most characters (Unicode scalar values) a reason keeps.
inline constexpr std::size_t kMaxReasonChars = 200;

// The reason as recorded: every LF and CR removed, then at most the first 200
// characters of what remains. Nothing else is changed or trimmed. `reason`
// is UTF-8 (a JSON string); a cut never splits a character.
std::string clean_force_unlock_reason(std::string_view reason);

// Releases ".tavilund/locks/<file_id>.lock" (a missing one, or a release
// marker, is no obstacle), then appends a "force_unlocked" line by the
// session's display name with `reason` to the file's history. Whatever lock
// is there is broken: it is read and released conditional on that read
// (locks/detail/lock_steps.hpp), and read again when another lock took its
// place in between, up to 3 times. The caller has checked `file_id`
// (is_valid_file_id). Returns ok (also when the history line could not be
// written: that is logged "Failed to record force-unlock history for ID:
// TEXT"), LockError::Changed when the lock changed under every try, or
// AppError::S3 when a read or the delete failed (no history line then).
Status<AppError> force_unlock_with_history(const SessionView& session, std::string_view file_id,
                                           std::string_view reason);

// The command body of force_unlock_file: an identifier that is not 12
// lower-case hexadecimal digits fails with "File not found: " + id and names
// no key. Without `expected_locked_at`: force_unlock_with_history with the
// cleaned reason. With it (RFC 3339, any offset), the lock object is read
// first and compared as a point in time, so that a lock that changed hands
// while the member was confirming is not broken:
//   no lock object: ok, nothing deleted and no history line (no lock was
//     broken; the file is already free);
//   a lock whose locked_at is that time: broken as above;
//   another locked_at, an object that is not a readable lock record, or an
//     expected time that does not parse: LockError::Changed, nothing deleted
//     and no history line;
//   a failed read: AppError::S3.
// The release is conditional on the read that judged the lock: a lock taken
// again between them stays (LockError::Changed).
Status<AppError> force_unlock_file(
    const SessionView& session, std::string_view file_id, std::string_view reason,
    std::optional<std::string_view> expected_locked_at = std::nullopt);

// The stale test of the clean-up, against the one time `now` of the sweep:
//   indefinite: whole days (86,400 s, cut toward zero) from locked_at to now
//     greater than max_indefinite_age_days;
//   timed: never stale without expires_at; else whole hours (3,600 s, cut
//     toward zero) from expires_at to now greater than max_expired_grace_hours.
// Both comparisons are strict and signed; the 300-second grace of the file
// list plays no part. A span that cannot be computed is not stale.
bool is_stale_lock(const LockFile& lock, const UtcTime& now, std::int64_t max_indefinite_age_days,
                   std::int64_t max_expired_grace_hours);

// Lists ".tavilund/locks/" and for each listed key in listing order reads the
// object, decodes it as UTF-8, parses it and, when is_stale_lock holds of the
// lock's ages (manifest/staleness.hpp: the time this member has seen the
// read's tag unchanged, or the store's age of the object, from the read's
// Date against its last write, less kStoreClockMargin; each taken as time
// since the lock's locked_at), breaks it with kStaleLockReason: the object is
// read again just before it is released and released only while it still
// holds the bytes judged stale (a lock taken anew meanwhile stays, and is
// neither counted nor given a history line).
// Only keys of the form ".tavilund/locks/<valid id>.lock" whose body names that
// same identifier are considered: any other object (another name, unreadable,
// not UTF-8, not a lock record, or a body naming another file) is skipped
// without a message and not counted, and is never acted on. A release marker
// is no lock: it stays, and one the listing shows by its size and tag is not
// even read. A lock whose release fails is logged "auto-cleanup failed for
// ID: TEXT" and not counted.
// Returns the number released, or AppError::S3 when the listing failed
// (nothing released then).
AppResult<std::uint32_t> cleanup_stale_locks(const SessionView& session,
                                             std::int64_t max_indefinite_age_days,
                                             std::int64_t max_expired_grace_hours);

}  // namespace tavilund
