/*
 * Builds lock records, turns them into the stored JSON text and reads them back, telling a lock
 * from a release marker on the way. A checkout's record goes from new_lock_file to
 * serialize_lock_file; stored bytes come back through read_lock_body, which parses them and then
 * sorts the result. Both directions share the field table of lock_file_record, so a change there
 * alters the stored text and, through release_marker_text, the size and tag by which listed
 * markers are known.
 */
#include "locks/lock_file.hpp"

#include <utility>

#include "crypto/md5.hpp"
#include "lib/file_id.hpp"
#include "lib/time_codec.hpp"
#include "lib/utf8.hpp"
#include "s3/entity_tag.hpp"

namespace tavilund {

std::string_view lock_type_stored_text(LockType type) {
  switch (type) {
    case LockType::Timed:
      return "timed";
    case LockType::Indefinite:
      return "indefinite";
  }
  return "timed";  // unreachable: every enumerator is handled above
}

std::string_view lock_type_list_text(LockType type) {
  switch (type) {
    case LockType::Timed:
      return "Timed";
    case LockType::Indefinite:
      return "Indefinite";
  }
  return "Timed";  // unreachable: every enumerator is handled above
}

// The words come from lock_type_stored_text, so reading and writing cannot drift apart. The
// capitalised words of lock_type_list_text play no part here, and changing them leaves stored
// locks readable.
const json::EnumCodec<LockType>& lock_type_codec() {
  static const auto codec = json::enum_of<LockType>(
      {{lock_type_stored_text(LockType::Timed), LockType::Timed},
       {lock_type_stored_text(LockType::Indefinite), LockType::Indefinite}});
  return codec;
}

std::string lock_key(std::string_view file_id) {
  std::string key;
  key.reserve(kLockKeyPrefix.size() + file_id.size() + kLockKeySuffix.size());
  key += kLockKeyPrefix;
  key += file_id;
  key += kLockKeySuffix;
  return key;
}

std::optional<std::string> file_id_of_lock_key(std::string_view key) {
  return file_id_between(key, kLockKeyPrefix, kLockKeySuffix);
}

std::optional<UtcTime> timed_lock_expiry(const UtcTime& locked_at, std::int64_t ttl_hours) {
  // Either step can fail: the hours may fit no Duration, or the sum may leave the accepted range.
  // With ttl_hours = 8 the span is 28800 s, so a lock taken at 09:15 expires at 17:15.
  const auto span = Duration::from_hours(ttl_hours);
  if (!span) return std::nullopt;
  return checked_add(locked_at, *span);
}

std::optional<LockFile> new_lock_file(std::string file_id, std::string locked_by, LockType type,
                                      std::int64_t ttl_hours, const UtcTime& now) {
  LockFile lock;
  lock.file_id = std::move(file_id);
  lock.locked_by = std::move(locked_by);
  lock.locked_at = now;
  lock.lock_type = type;
  lock.version = kLockFileVersion;
  // An indefinite lock keeps expires_at empty, which lock_lifetime later takes as never expiring.
  if (type == LockType::Timed) {
    lock.expires_at = timed_lock_expiry(now, ttl_hours);
    if (!lock.expires_at) return std::nullopt;
  }
  return lock;
}

const json::Record<LockFile>& lock_file_record() {
  // The order of these calls is the order of the keys in the text. Reordering them changes the MD5
  // of every marker, so markers already stored would no longer match in listed_as_release_marker.
  static const auto record = json::Record<LockFile>("LockFile")
                                 .field("file_id", &LockFile::file_id)
                                 .field("locked_by", &LockFile::locked_by)
                                 .field("locked_at", &LockFile::locked_at)
                                 .field("expires_at", &LockFile::expires_at)
                                 .field("lock_type", &LockFile::lock_type)
                                 .field("version", &LockFile::version);
  return record;
}

Result<std::string, LockError> serialize_lock_file(const LockFile& lock) {
  bool replaced = false;
  std::string text = json::write_text(lock, lock_file_record(), json::Layout::Pretty, &replaced);
  // The writer has already put substitutes for the invalid bytes into the text by now, so the text
  // is dropped rather than returned.
  if (replaced) {
    return err(LockError{LockError::Serialization{"a text field is not valid UTF-8"}});
  }
  return text;
}

Result<LockFile, LockError> parse_lock_file(std::string_view text) {
  auto read = json::read_text(text, lock_file_record());
  if (!read.ok()) return err(LockError{LockError::Serialization{read.error().text()}});
  return std::move(read).value();
}

LockFile release_marker(std::string file_id) {
  // Both times are the epoch, but is_release_marker looks only at the type and the expiry, not at
  // the empty name or locked_at.
  return LockFile{std::move(file_id), "", UtcTime{0, 0}, UtcTime{0, 0}, LockType::Timed,
                  kLockFileVersion};
}

std::string release_marker_text(std::string_view file_id) {
  // The record's text with the identifier in its place: a listing asks this of
  // every object it lists. An identifier is plain ASCII, which the text holds
  // as it is.
  static const auto parts = [] {
    constexpr std::string_view kPlace = "@file@";
    auto text = serialize_lock_file(release_marker(std::string(kPlace)));
    const std::string whole = text.ok() ? std::move(text).value() : std::string();
    // The first match is the identifier's place because file_id is the first field written. The
    // text before it and after it is kept once for all later calls, which only join the two around
    // their own identifier.
    const std::size_t at = whole.find(kPlace);
    return std::pair<std::string, std::string>(whole.substr(0, at),
                                               whole.substr(at + kPlace.size()));
  }();
  std::string out;
  out.reserve(parts.first.size() + file_id.size() + parts.second.size());
  out += parts.first;
  out += file_id;
  out += parts.second;
  return out;
}

std::string release_marker_etag(std::string_view file_id) {
  return md5_hex(to_bytes(release_marker_text(file_id)));
}

bool is_release_marker(const LockFile& lock) {
  return lock.lock_type == LockType::Timed && lock.expires_at == UtcTime{0, 0};
}

bool listed_as_release_marker(std::string_view file_id, std::uint64_t size, std::string_view etag) {
  const std::string text = release_marker_text(file_id);
  // The size is compared first, so the MD5 is computed only for objects of exactly the marker's
  // length.
  return size == text.size() && bare_etag(etag) == md5_hex(to_bytes(text));
}

LockBody read_lock_body(ByteView body, std::string_view file_id) {
  // Tested before parsing, so that bad bytes are reported as NotUtf8 and not as Corrupted.
  if (utf8::error(body).has_value()) return LockBody{LockBody::Kind::NotUtf8, std::nullopt};
  auto lock = parse_lock_file(to_string(body));
  // The identifier is compared only once the parse succeeded. A well-formed record copied under
  // another file's key ends here as Corrupted.
  if (!lock.ok() || lock->file_id != file_id) {
    return LockBody{LockBody::Kind::Corrupted, std::nullopt};
  }
  // The kind is settled while the record is still whole, before the return moves it out.
  const LockBody::Kind kind =
      is_release_marker(*lock) ? LockBody::Kind::Marker : LockBody::Kind::Lock;
  return LockBody{kind, std::move(lock).value()};
}

std::optional<Duration> lock_lifetime(const LockFile& lock) {
  if (!lock.expires_at) return std::nullopt;
  const auto span = checked_diff(*lock.expires_at, lock.locked_at);
  if (!span) return std::nullopt;
  Duration life{0, span->nanos};
  // The grace is whole seconds, so the nanoseconds carry over untouched. An 8-hour lock gives
  // 28800 + 300 = 29100 s, and a release marker, whose two times are equal, gives 300 s. The
  // builtin returns true when the sum does not fit, and the lock then has no lifetime.
  if (__builtin_add_overflow(span->seconds, kLockExpiryGrace.seconds, &life.seconds)) {
    return std::nullopt;
  }
  return life;
}

}  // namespace tavilund
