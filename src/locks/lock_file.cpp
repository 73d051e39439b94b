#include "locks/lock_file.hpp"

#include <utility>

#include "lib/time_codec.hpp"
#include "lib/utf8.hpp"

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

const json::EnumCodec<LockType>& lock_type_codec() {
  static const auto codec =
      json::enum_of<LockType>({{"timed", LockType::Timed}, {"indefinite", LockType::Indefinite}});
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

std::optional<UtcTime> timed_lock_expiry(const UtcTime& locked_at, std::int64_t ttl_hours) {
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
  if (type == LockType::Timed) {
    lock.expires_at = timed_lock_expiry(now, ttl_hours);
    if (!lock.expires_at) return std::nullopt;
  }
  return lock;
}

const json::Record<LockFile>& lock_file_record() {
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

LockFile release_marker(std::string file_id, std::string by, const UtcTime& now) {
  return LockFile{std::move(file_id), std::move(by),   now,
                  UtcTime{0, 0},      LockType::Timed, kLockFileVersion};
}

bool is_release_marker(const LockFile& lock) {
  return lock.lock_type == LockType::Timed && lock.expires_at == UtcTime{0, 0};
}

JudgedLock on_store_clock(const LockFile& lock, const LockSeen& seen, const Clock& fallback) {
  if (!seen.written_at || !seen.seen_at) return JudgedLock{lock, fallback.now()};
  JudgedLock out{lock, *seen.seen_at};
  const UtcTime written = *seen.written_at;
  out.lock.locked_at = written;
  if (lock.expires_at) {
    const auto span = checked_diff(*lock.expires_at, lock.locked_at);
    const auto expires = span ? checked_add(written, *span) : std::nullopt;
    // A span the clock cannot hold is judged as written.
    if (!expires) return JudgedLock{lock, fallback.now()};
    out.lock.expires_at = *expires;
  }
  return out;
}

bool is_stale_release_marker(const LockSeen& seen) {
  if (!seen.written_at || !seen.seen_at) return false;
  const auto age = checked_diff(*seen.seen_at, *seen.written_at);
  return age && *age > kReleaseMarkerStaleAge;
}

bool holds_release_marker(ByteView body) {
  if (utf8::error(body).has_value()) return false;
  const auto lock = parse_lock_file(to_string(body));
  return lock.ok() && is_release_marker(*lock);
}

bool is_lock_expired_at(const LockFile& lock, const UtcTime& now) {
  if (!lock.expires_at) return false;
  const auto past = checked_diff(now, *lock.expires_at);
  // Only a hand-built time far outside the range leaves no difference.
  if (!past) return *lock.expires_at < now;
  return *past > kLockExpiryGrace;
}

bool is_lock_expired(const LockFile& lock, const Clock& clock) {
  return is_lock_expired_at(lock, clock.now());
}

bool is_lock_expired_on_store_clock(const LockFile& lock, const LockSeen& seen,
                                    const Clock& fallback) {
  const JudgedLock judged = on_store_clock(lock, seen, fallback);
  return is_lock_expired_at(judged.lock, judged.now);
}

}  // namespace tavilund
