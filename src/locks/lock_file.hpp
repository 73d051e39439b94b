// Lock objects: the plain JSON body of ".tavilund/locks/<file_id>.lock", which
// marks a file as checked out (by whom, since when, until when, which kind),
// its stored text, its reader, how a new lock's expiry is computed, and the
// expiry test with its 300-second grace.
//
// Stored text (two-space indentation, keys in this order, no final line
// break; expires_at is null for an indefinite lock):
//   {
//     "file_id": "0123456789ab",
//     "locked_by": "Ann",
//     "locked_at": "2025-03-04T09:15:07.250Z",
//     "expires_at": "2025-03-04T17:15:07.250Z",
//     "lock_type": "timed",
//     "version": 1
//   }
//
// Thread-safety: plain values and pure functions; is_lock_expired reads the
// clock it is given, which may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/clock.hpp"
#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"

namespace tavilund {

enum class LockType { Timed, Indefinite };

// "timed" / "indefinite": lock objects and history lines.
std::string_view lock_type_stored_text(LockType type);
// "Timed" / "Indefinite": the rows of the file list.
std::string_view lock_type_list_text(LockType type);
// Reads exactly "timed" or "indefinite", or the enumeration form {"timed":
// null}; anything else fails ("unknown variant `Timed`, expected `timed` or
// `indefinite`").
const json::EnumCodec<LockType>& lock_type_codec();

inline constexpr std::uint32_t kLockFileVersion = 1;
inline constexpr std::string_view kLockKeyPrefix = ".tavilund/locks/";
inline constexpr std::string_view kLockKeySuffix = ".lock";
// A timed lock counts as expired this long after its expires_at.
inline constexpr Duration kLockExpiryGrace = Duration::from_seconds(300);

struct LockFile {
  std::string file_id;
  std::string locked_by;  // the holder's display name
  UtcTime locked_at;
  std::optional<UtcTime> expires_at;  // none for an indefinite lock
  LockType lock_type = LockType::Timed;
  std::uint32_t version = kLockFileVersion;

  friend bool operator==(const LockFile&, const LockFile&) = default;
};

// ".tavilund/locks/" + file_id + ".lock". The caller has checked the
// identifier (is_valid_file_id) before it names a key.
std::string lock_key(std::string_view file_id);

// The expiry of a timed lock taken at `locked_at` for `ttl_hours` hours:
// exactly locked_at + ttl_hours × 3600 s (zero or negative hours give a time at
// or before locked_at). std::nullopt when that time lies outside years
// 0000..9999: such a lock could not be written in a form that reads back, so
// checkout refuses the duration.
std::optional<UtcTime> timed_lock_expiry(const UtcTime& locked_at, std::int64_t ttl_hours);

// A new lock as checkout writes it, with locked_at = `now` (one clock reading
// for both times) and version 1: timed with its expiry, or indefinite with no
// expiry (ttl_hours is then ignored). std::nullopt only for a timed lock whose
// expiry timed_lock_expiry refuses.
std::optional<LockFile> new_lock_file(std::string file_id, std::string locked_by, LockType type,
                                      std::int64_t ttl_hours, const UtcTime& now);

// The stored text above. Returns it, or LockError::Serialization when a text
// field is not valid UTF-8 (never for the values this system builds), so that
// no lock object is written with altered text.
Result<std::string, LockError> serialize_lock_file(const LockFile& lock);

// Reads a lock object's text: the object with keys in any order (unknown keys
// skipped; a key given twice, or a missing file_id, locked_by, locked_at,
// lock_type or version refused; expires_at missing or null is none), or the
// array of exactly the six values in field order. Times are RFC 3339 with any
// offset, converted to UTC. Neither the pairing of lock_type and expires_at,
// nor version, nor file_id against the object's key is checked. Returns the
// lock, or LockError::Serialization with the reader's message (ending
// " at line L column C").
Result<LockFile, LockError> parse_lock_file(std::string_view text);
const json::Record<LockFile>& lock_file_record();

// A release marker: the lock record a member writes over a lock object,
// conditional on the tag of the read that judged it, right before deleting
// it, where the service ignores the condition of a delete
// (locks/detail/lock_steps.hpp). While it stands nobody can create a lock
// under the key, so the one unconditional delete that follows removes
// nothing but it. It is a timed lock of `by` taken `now` that expired at the
// Unix epoch: in the stored form of every lock, and never a lock a checkout
// writes. Readers take it for no lock at all; a marker older than
// kReleaseMarkerStaleAge by the store's clock was left by a release that did
// not finish, and is removed (the same way) by whoever meets it.
inline constexpr Duration kReleaseMarkerStaleAge = Duration::from_seconds(120);
LockFile release_marker(std::string file_id, std::string by, const UtcTime& now);
bool is_release_marker(const LockFile& lock);

// When the store wrote a lock object and when it answered the read or
// listing that found it (its Last-Modified and Date, whole seconds); none
// where the service gave no date.
struct LockSeen {
  std::optional<UtcTime> written_at;
  std::optional<UtcTime> seen_at;
};

// A lock's times on the store's clock, for every decision that takes a lock
// for expired or stale: locked_at becomes the moment the store wrote it (its
// Last-Modified), expires_at as far after that as the body puts it after its
// own locked_at, and now the store's time when it was seen. No member's clock
// moves them, the holder's included. Both store times are whole seconds, so a
// span that exceeds a whole-second bound by their count truly exceeds it: a
// judgement is never early. Where the store dated either not, the lock as
// written against `fallback` (the member's clock).
struct JudgedLock {
  LockFile lock;
  UtcTime now;
};
JudgedLock on_store_clock(const LockFile& lock, const LockSeen& seen, const Clock& fallback);

// True when a release marker was written more than kReleaseMarkerStaleAge
// ago by the store's clock; false when that cannot be told (no dates).
bool is_stale_release_marker(const LockSeen& seen);

// True when `body` (a lock object's bytes) is a release marker.
bool holds_release_marker(ByteView body);

// True when `now` lies strictly after expires_at + 300 s. A lock without
// expires_at never expires. Exact to the nanosecond; an expires_at so close
// to the end of the range that the grace cannot be added is not expired.
bool is_lock_expired_at(const LockFile& lock, const UtcTime& now);
// The same test against `clock` (the system clock unless a test passes its own).
bool is_lock_expired(const LockFile& lock, const Clock& clock = system_clock());
// The same test on the store's clock: on_store_clock(lock, seen, fallback).
bool is_lock_expired_on_store_clock(const LockFile& lock, const LockSeen& seen,
                                    const Clock& fallback);

}  // namespace tavilund

namespace tavilund::json {

// LockType members of records read with lock_type_codec().
template <>
struct CodecFor<LockType> {
  static EnumCodec<LockType> get() { return lock_type_codec(); }
};

}  // namespace tavilund::json
