// Staleness: when an object on the store may be taken for one left behind.
// Every decision that deletes or takes over something because it looks stale
// or expired asks this one rule: the manifest lock's take-over, a file lock's
// expiry when a listing, a release, a delete or the stale-lock clean-up acts
// on it, and the clean-up's orphaned blobs, records and staged leftovers.
//
// An object is stale for a given stale age once
//   - this member has seen it carry the same entity tag, unchanged, for
//     longer than that age, on its own steady clock (Clock::steady), counted
//     from the first answer that showed it with that tag; or
//   - the store's own dates say it is older than that age by more than
//     kStoreClockMargin: the Date of the answer that showed it against its
//     Last-Modified.
// A holder that keeps an object alive writes it again well within its stale
// age (the manifest lock's holder every 10 s against 30: manifest/
// manifest_lock_hold.hpp), so that nobody sees one tag for that long; a lock
// that is never written again (a file's lock) has its own lifetime for a
// stale age. Neither branch reads a wall clock: a member's clock set minutes
// wrong plays no part, and a store whose answers are dated by a clock other
// than the one that dated the object (a node or a proxy running minutes
// ahead) stays far inside the margin. What a row merely shows may keep to the
// store's dates; what acts asks here.
//
// Thread-safety: Sightings may be used from any thread at once; is_stale
// notes what it is shown in the session's Sightings.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/time.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// How much older than its stale age the store's dates must put an object: far
// more than any clock of a store's nodes is off.
inline constexpr Duration kStoreClockMargin = Duration::from_seconds(3600);

// How long a blob no entry names must be seen unchanged, by the rule above,
// before a clean-up takes it for an orphan and deletes it. It is long on
// purpose: a delete can reach the store late, after the same content was
// uploaded again (an identifier comes from the content, so the blob's key is
// the same), and a delete by the blob's tag still matches a blob that an
// upload finds and uses as it is. So an upload uses a blob as it stands
// only while it is far younger than this (uploads/upload_blob.hpp): no
// clean-up can have judged it yet, and none will while an entry names it.
inline constexpr Duration kOrphanBlobStaleAge = Duration::from_seconds(std::int64_t{24} * 3600);

// What one answer (a read, a probe, a listing) showed of an object.
struct Sighting {
  std::string_view key;
  std::string_view etag;               // as the answer gave it; "" when none
  std::optional<UtcTime> written_at;   // its Last-Modified; none when not given
  std::optional<UtcTime> answered_at;  // the answer's Date; none when not given
};

// The tags one session has seen its objects carry, each with the steady
// reading of the first answer that showed it.
class Sightings {
 public:
  // Notes that `key` carries `etag` at the steady reading `now`, and returns
  // how long it has been seen carrying it: zero the first time (or after it
  // carried another tag). An empty tag tells nothing: zero, nothing noted.
  Duration note(std::string_view key, std::string_view etag, const Duration& now) const;
  // Forgets every key that begins with `prefix` and is not in `keep`.
  void keep_only(std::string_view prefix, const std::unordered_set<std::string>& keep) const;

 private:
  struct Seen {
    std::string etag;  // bare
    Duration first;
  };
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Seen> by_key_;
};

// True when an object of that age is to be taken for left behind: what each
// decision asks of an age (most: older than a stale age).
using OldEnough = std::function<bool(const Duration& age)>;

// The rule above, `old_enough` saying what age is stale. Notes the sighting
// in the session's Sightings.
bool is_stale_by(const SessionView& session, const Sighting& seen, const OldEnough& old_enough);

// is_stale_by for "older than `stale_age`" (strictly).
bool is_stale(const SessionView& session, const Sighting& seen, const Duration& stale_age);

}  // namespace tavilund
