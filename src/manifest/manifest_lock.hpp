// The manifest lock: the object ".tavilund/manifest.lock" that marks which
// member is changing the manifest. It is written create-only; one older than
// 30 seconds by the rule of manifest/staleness.hpp (this member has seen it
// unchanged for longer, while its holder writes it again every 10 s; or the
// store's dates put it more than 30 s and an hour in the past), or one whose
// body is not a lock, is stale and taken over with a
// write conditional on the stale body's tag, which is then read back to
// confirm that this member's token won. A lock whose read failed is left alone: the failure says
// nothing of its age.
//
// Body (compact, keys in this order, locked_at in UTC with "+00:00"):
//   {"locked_at":"2025-03-04T09:15:07.250+00:00","locked_by":"Ann",
//    "token":"1b4e28ba-2fa1-41d2-883f-0016d3cca427"}
// Readers use only locked_at (the stale test) and token (verification and
// release). The token, a fresh UUID v4, is the proof of ownership: the caller
// keeps it from acquire_manifest_lock until release_manifest_lock.
//
// A lock's body carries the session's clock's time. A busy lock is never
// waited for: the acquisition fails at once and the user tries again (a lock
// left behind by a member who stopped is taken over by a try 30 s after one
// that saw it, or by anybody once the store's dates say it is old).
//
// Thread-safety: any number of calls may run at once; within one process the
// write order (manifest/manifest_write.hpp) makes them take turns.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/time.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::string_view kManifestLockKey = ".tavilund/manifest.lock";
// A lock older than this is stale (exactly 30 s is not).
inline constexpr Duration kManifestLockStaleAge = Duration::from_seconds(30);
inline constexpr int kManifestLockVerifyReads = 3;
inline constexpr std::chrono::milliseconds kManifestLockVerifyPause{100};

inline constexpr std::string_view kWorkspaceBusyText =
    "Another user is updating the workspace. Please try again in a moment.";
inline constexpr std::string_view kWorkspaceGrabbedText =
    "Another user grabbed the workspace at the same moment. Please try again.";
inline constexpr std::string_view kManifestLockVanishedText =
    "manifest lock vanished after write \u2014 retrying";
inline constexpr std::string_view kManifestLockTransientPrefix =
    "manifest lock read transient error: ";
inline constexpr std::string_view kManifestLockMalformedPrefix = "manifest lock body malformed: ";

// AppError::Message kWorkspaceGrabbedText.
inline AppError workspace_grabbed() {
  return AppError::message(std::string(kWorkspaceGrabbedText));
}

// The compact body above, and its record (the readers look at the parsed
// value instead: a body they cannot use is a stale lock, whatever its fault).
struct ManifestLockBody {
  UtcTime locked_at;
  std::string locked_by;
  std::string token;
};
const json::Record<ManifestLockBody>& manifest_lock_body_record();
std::string manifest_lock_body(const UtcTime& locked_at, std::string_view locked_by,
                               std::string_view token);

// Takes the lock. A lock found gone after the create-only write met it was
// released meanwhile: the create-only write is made again (3 rounds in all).
// Returns the token, or
//   AppError::Message kWorkspaceBusyText   the lock exists and is not stale,
//                                         could not be read, or kept coming
//                                         back
//   AppError::Message kWorkspaceGrabbedText   another member took the same
//                                         stale lock over first
//   AppError::S3                          the overwrite of a stale lock failed,
//                                         or the probe after a failed
//                                         create-only write
//   the error of verify_manifest_lock     after an overwrite, or after a
//                                         create-only write the store made
//                                         by a look (ConditionalWrite::Looked),
//                                         read as an Unchecked write; after a
//                                         take-over the service decided, as a
//                                         Checked one
// A create-only write the service decided is not read back. An acquisition
// whose verification fails deletes nothing.
AppResult<std::string> acquire_manifest_lock(const SessionView& session);

// acquire_manifest_lock that also gives the entity tag of the lock as this
// acquisition wrote it ("" when the answer carried none): what a refresh of
// the lock makes its write conditional on.
struct TakenManifestLock {
  std::string token;
  std::string etag;
};
AppResult<TakenManifestLock> take_manifest_lock(const SessionView& session);

// True when `body` is a JSON object whose "token" is `token`.
bool manifest_lock_carries(const Bytes& body, std::string_view token);

// True when the lock object is absent, too large for its read, not a JSON
// object with a string "locked_at" holding an RFC 3339 time, or stale by the
// rule above (the read notes its tag in the session's sightings). False when
// it could not be read otherwise. Never fails.
bool manifest_lock_is_stale(const SessionView& session);

// How the write of the lock that is to be verified was decided.
enum class LockWrite {
  // The service checked its condition (a create-only or If-Match write it
  // keeps): one read that answers is enough.
  Checked,
  // Nothing checked it (a plain write, or one the store kept by a look): a
  // write of another member that lands up to about 200 ms later replaces it,
  // so the lock is read until then.
  Unchecked,
};

// Reads the lock back. After a Checked write: up to 3 reads, 100 ms after
// each failed one, until one answers. After an Unchecked write: 3 reads, 100
// ms apart, each of which must show the token (a failed read is passed over
// while another follows), so that the last writer of two who wrote within
// that time is the only one who holds it. Returns ok when the read (after an
// Unchecked write, every read that answered, the last one among them) shows
// `token`, or AppError::Message with
//   kManifestLockVanishedText              the read found no object
//   kManifestLockTransientPrefix + the S3Error's text   the (last) read failed
//   kManifestLockMalformedPrefix + the JSON reader's text   the body is not JSON
//   kWorkspaceGrabbedText                  another token, none, or no object
Status<AppError> verify_manifest_lock(const SessionView& session, std::string_view token,
                                      LockWrite how = LockWrite::Checked);

// Deletes the lock when it still carries `token`, conditional on the tag of
// the read that found the token (see delete_object_if_match); leaves another
// member's lock alone. Reports nothing: a failed read or delete leaves the
// object to age into a stale lock.
void release_manifest_lock(const SessionView& session, std::string_view token);

// Releases the lock this member wrote last, `written_etag` being the entity
// tag its write answered: one delete by that tag (delete_object_if_match:
// only the object of that write carries it, and a lock taken over since
// carries another member's token and so another tag; where the store cannot
// rely on the tag alone it reads the lock first and deletes it only while it
// carries `token`). When that delete finds the lock changed (the answer of a
// later write of this member may have been lost), release_manifest_lock's
// read and delete.
void release_own_manifest_lock(const SessionView& session, std::string_view token,
                               std::string_view written_etag);

}  // namespace tavilund
