#include "locks/break_locks.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_history_entry.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staleness.hpp"

namespace tavilund {
namespace {

// Whole units of `unit_seconds` in the span from `from` to `to`, cut toward
// zero; none when the span cannot be computed.
std::optional<std::int64_t> whole_units(const UtcTime& from, const UtcTime& to,
                                        std::int64_t unit_seconds) {
  const auto span = checked_diff(to, from);
  if (!span) return std::nullopt;
  // Duration keeps nanos non-negative: a negative span with a fraction is one
  // second nearer to zero once the fraction is cut off.
  std::int64_t seconds = span->seconds;
  if (seconds < 0 && span->nanos > 0) seconds += 1;
  return seconds / unit_seconds;
}

// The "force_unlocked" line of a lock just broken (a failure is only logged).
void record_force_unlock(const SessionView& session, std::string_view file_id,
                         std::string_view reason) {
  record_lock_history(session.storage,
                      new_force_unlock_entry(std::string(file_id), session.display_name,
                                             std::string(reason), session.clock),
                      HistoryWriter::ForceUnlock);
}

// What became of the lock a member saw taken at a given time.
enum class SeenLock { Gone, Same, Changed };

struct SeenLockRead {
  SeenLock seen = SeenLock::Gone;
  std::string etag;  // of the read that judged it
};

// Reads the lock stored for `file_id` and compares its locked_at with
// `expected` as points in time. A release marker is no lock (Gone); an object
// that is not a readable lock record of the file, or an expected time that
// does not parse, counts as Changed.
Result<SeenLockRead, AppError> seen_lock(const SessionView& session, std::string_view file_id,
                                         std::string_view expected) {
  TAVI_TRY(detail::LockObject read, detail::read_lock_object(session, file_id));
  if (!read.exists || read.is_marker()) return SeenLockRead{};
  SeenLockRead out{SeenLock::Changed, std::move(read.etag)};
  const auto seen = parse_rfc3339(expected);
  if (seen.ok() && read.lock() != nullptr && read.lock()->locked_at == *seen) {
    out.seen = SeenLock::Same;
  }
  return out;
}

// Reads of a lock to break it, when a lock keeps being taken anew between a
// read and its delete.
constexpr int kBreakRounds = 3;

}  // namespace

std::string clean_force_unlock_reason(std::string_view reason) {
  std::string out;
  out.reserve(reason.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < reason.size();) {
    const utf8::Step step = utf8::decode(reason, i);
    const std::string_view c = reason.substr(i, step.length != 0 ? step.length : step.bad);
    i += c.size();
    if (c == "\n" || c == "\r") continue;
    if (chars == kMaxReasonChars) break;
    ++chars;
    out += c;
  }
  return out;
}

Status<AppError> force_unlock_with_history(const SessionView& session, std::string_view file_id,
                                           std::string_view reason) {
  for (int round = 1;; ++round) {
    TAVI_TRY(const detail::LockObject now, detail::read_lock_object(session, file_id));
    // No lock (a release marker is none): nothing to release, and the file is
    // free as the member wants it.
    if (!now.exists || now.is_marker()) break;
    TAVI_TRY(const bool deleted, detail::delete_lock_as_read(session, file_id, now.etag));
    if (deleted) break;
    if (round == kBreakRounds) return err(AppError(LockError{LockError::Changed{}}));
  }
  record_force_unlock(session, file_id, reason);
  return kOk;
}

Status<AppError> force_unlock_file(const SessionView& session, std::string_view file_id,
                                   std::string_view reason,
                                   std::optional<std::string_view> expected_locked_at) {
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));
  if (!expected_locked_at) {
    return force_unlock_with_history(session, file_id, clean_force_unlock_reason(reason));
  }
  TAVI_TRY(const SeenLockRead read, seen_lock(session, file_id, *expected_locked_at));
  switch (read.seen) {
    case SeenLock::Gone:
      return kOk;
    case SeenLock::Changed:
      return err(AppError(LockError{LockError::Changed{}}));
    case SeenLock::Same:
      break;
  }
  // Only the lock the member saw: one taken anew since the read stays.
  TAVI_TRY(const bool deleted, detail::delete_lock_as_read(session, file_id, read.etag));
  if (!deleted) return err(AppError(LockError{LockError::Changed{}}));
  record_force_unlock(session, file_id, clean_force_unlock_reason(reason));
  return kOk;
}

bool is_stale_lock(const LockFile& lock, const UtcTime& now, std::int64_t max_indefinite_age_days,
                   std::int64_t max_expired_grace_hours) {
  if (lock.lock_type == LockType::Indefinite) {
    const auto days = whole_units(lock.locked_at, now, 86'400);
    return days && *days > max_indefinite_age_days;
  }
  if (!lock.expires_at) return false;
  const auto hours = whole_units(*lock.expires_at, now, 3'600);
  return hours && *hours > max_expired_grace_hours;
}

AppResult<std::uint32_t> cleanup_stale_locks(const SessionView& session,
                                             std::int64_t max_indefinite_age_days,
                                             std::int64_t max_expired_grace_hours) {
  TAVI_TRY(const auto listed, list_prefix(session.storage, kLockKeyPrefix));
  std::uint32_t released = 0;
  for (const ListedObject& object : listed) {
    const auto id = file_id_of_lock_key(object.key);
    // A marker (told by the listing) is no lock, and is not read.
    if (!id || listed_as_release_marker(*id, object.size, object.etag)) continue;
    auto read = detail::read_lock_object(session, *id);
    if (!read.ok() || read->lock() == nullptr) continue;
    const LockFile& lock = *read->lock();
    // Stale by the rule every take-over keeps: its ages measured from its
    // write, on this member's steady clock or by the store's dates with their
    // margin, against the thresholds it would have on its own clock.
    const bool stale = is_stale_by(session, read->sighting(object.key), [&](const Duration& age) {
      const auto now = checked_add(lock.locked_at, age);
      return now && is_stale_lock(lock, *now, max_indefinite_age_days, max_expired_grace_hours);
    });
    if (!stale) continue;
    // A lock taken again since it was judged stale is not the one to break.
    auto deleted = detail::delete_lock_if_unchanged(session, *id, read->bytes);
    if (!deleted.ok()) {
      log_line(fmt::format("auto-cleanup failed for {}: {}", *id,
                           display(AppError(std::move(deleted).error()))));
      continue;
    }
    if (!*deleted) continue;
    record_force_unlock(session, *id, kStaleLockReason);
    if (released < std::numeric_limits<std::uint32_t>::max()) ++released;
  }
  return released;
}

}  // namespace tavilund
