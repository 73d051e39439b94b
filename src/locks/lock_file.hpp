// Lock objects: the plain JSON body of ".tavilund/locks/<file_id>.lock", which
// marks a file as checked out (by whom, since when, until when, which kind),
// or as released (a release marker), its stored text, its reader, how a new
// lock's expiry is computed, and the expiry test with its 300-second grace.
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
// Thread-safety: plain values and pure functions.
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

// The identifier a listed lock key names, or none for a key of another form.
std::optional<std::string> file_id_of_lock_key(std::string_view key);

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

// A release marker: what a release, a discard or a break writes over a lock
// object, conditional on the tag of the read that judged the lock, where the
// service ignores the condition of a delete (locks/detail/lock_steps.hpp).
// The object then stays while its file is listed, and the next checkout
// writes its lock over the marker, conditional on the marker's tag. A marker
// is a timed lock taken by nobody (an empty name) at the Unix epoch that
// expired then: in the stored form of every lock, never a lock a checkout
// writes, and to a reader of any build a lock that expired long ago.
//
// Its bytes depend on the file alone, so every marker of a file carries one
// entity tag where a single-part write's tag is the MD5 of its bytes (moto,
// the Ceph gateway), and a listing tells a marker from a lock by its size and
// tag without reading it. To a write conditional on that tag, two markers of
// one file are one: a checkout's write that arrives late may land on a later
// marker of the file, taking a free file as a create-only write that arrives
// late takes an absent key. No write conditional on a lock's tag (a release, a
// break, a checkout over its own member's lock) ever lands on a marker, and no
// write lands on a lock but one conditional on that lock's own tag.
LockFile release_marker(std::string file_id);
// The marker's stored text, and its entity tag (bare: the MD5 of that text in
// lower-case hexadecimal).
std::string release_marker_text(std::string_view file_id);
std::string release_marker_etag(std::string_view file_id);
bool is_release_marker(const LockFile& lock);
// True when an object listed under the file's lock key with `size` bytes and
// the tag `etag` (quoted or bare) is the file's marker in the form above.
// False tells nothing: a marker written in another form is read to be told.
bool listed_as_release_marker(std::string_view file_id, std::uint64_t size, std::string_view etag);

// What the bytes of a lock object hold, read for the file its key names.
struct LockBody {
  enum class Kind {
    Lock,       // a lock of that file
    Marker,     // a release marker of that file (in any form: is_release_marker)
    NotUtf8,    // bytes that are not UTF-8
    Corrupted,  // not a lock record, or a record naming another file
  };
  Kind kind = Kind::Corrupted;
  std::optional<LockFile> lock;  // the record, for Lock and Marker
};
// The one reading of a lock object's bytes: every workflow that looks at a
// lock object tells what it holds here.
LockBody read_lock_body(ByteView body, std::string_view file_id);

// How long after it was taken a lock counts as expired: the span from its
// locked_at to its expires_at (both by its holder's clock, so no clock's
// error enters it) plus the 300-second grace. None for a lock that never
// expires (no expires_at), or whose span no Duration holds.
std::optional<Duration> lock_lifetime(const LockFile& lock);

}  // namespace tavilund

namespace tavilund::json {

// LockType members of records read with lock_type_codec().
template <>
struct CodecFor<LockType> {
  static EnumCodec<LockType> get() { return lock_type_codec(); }
};

}  // namespace tavilund::json
