// Lock history records: one LockHistoryEntry per lock event, stored as one
// compact JSON line in ".tavilund/lock-history/<file_id>.jsonl", and the
// reading of such a text back into records.
//
// Line form (keys in this order, no white space; lock_type, expires_at and
// reason are written only when present, never as null; times in UTC with "Z"):
//   {"file_id":"0123456789ab","action":"locked","by":"Ann",
//    "at":"2025-03-04T09:15:07.123456789Z","lock_type":"timed",
//    "expires_at":"2025-03-04T17:15:07.123456789Z"}
//   {"file_id":"0123456789ab","action":"force_unlocked","by":"Bo",
//    "at":"2025-03-05T10:00:00Z","reason":""}
//
// Thread-safety: plain values and pure functions; the constructors that stamp
// the time read the clock they are given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "locks/lock_file.hpp"

namespace tavilund {

enum class HistoryAction { Locked, Unlocked, ForceUnlocked };

inline constexpr std::string_view kLockHistoryKeyPrefix = ".tavilund/lock-history/";
inline constexpr std::string_view kLockHistoryKeySuffix = ".jsonl";
// The most lines a history object holds after an append.
inline constexpr std::size_t kLockHistoryMaxLines = 200;

struct LockHistoryEntry {
  std::string file_id;
  HistoryAction action = HistoryAction::Locked;
  std::string by;  // display name of the member who did it
  UtcTime at;
  std::optional<LockType> lock_type;
  std::optional<UtcTime> expires_at;
  std::optional<std::string> reason;  // why a lock was broken; may be ""

  friend bool operator==(const LockHistoryEntry&, const LockHistoryEntry&) = default;
};

// ".tavilund/lock-history/" + file_id + ".jsonl"; the caller has checked the
// identifier first.
std::string history_key(std::string_view file_id);

// The record checkout writes for the lock it took: "locked", by locked_by, at
// locked_at, with the lock's type and (timed locks) its expiry.
LockHistoryEntry new_locked_entry(const LockFile& lock);
// "unlocked" by `by` at clock.now(), with no lock_type, expires_at or reason
// (check-in and cancelling a checkout).
LockHistoryEntry new_unlock_entry(std::string file_id, std::string by,
                                  const Clock& clock = system_clock());
// "force_unlocked" by `by` at clock.now() with `reason` (kept even when
// empty); breaking a lock and the stale-lock clean-up.
LockHistoryEntry new_force_unlock_entry(std::string file_id, std::string by, std::string reason,
                                        const Clock& clock = system_clock());

// Writes the entry's object (the line form's keys and omissions) as the next
// value of `w`; in a pretty writer the same keys stand one per line.
void serialize_lock_history_entry(json::Writer& w, const LockHistoryEntry& entry);
// The history line without its line feed. Returns it, or
// LockError::Serialization when a text field is not valid UTF-8 (never for
// the values this system builds), so that no line is stored altered.
Result<std::string, LockError> history_entry_to_json(const LockHistoryEntry& entry);

// Reads one line: the object with keys in any order (unknown keys skipped,
// a key given twice refused; file_id, action, by and at required; lock_type,
// expires_at and reason missing or null mean absent), or the array of the
// seven values in field order (null for an absent one). action must be one of
// the three words, lock_type "timed" or "indefinite"; times are RFC 3339 with
// any offset, kept in UTC. Nothing but white space may follow the value.
// Returns the entry, or LockError::Serialization with the reader's message.
Result<LockHistoryEntry, LockError> parse_history_line(std::string_view line);
const json::Record<LockHistoryEntry>& lock_history_entry_record();

// Splits a history text into lines: a line runs up to the next "\n", which is
// dropped with one "\r" directly before it; text after the last "\n" is one
// more line when it is not empty. Empty lines count.
std::vector<std::string_view> split_history_lines(std::string_view text);

// Reads a whole (already UTF-8-checked) history text, oldest first: each line
// is trimmed, blank lines are skipped, and a line that does not read is
// skipped without a message. Entries whose file_id differs from the object's
// are returned unchanged.
std::vector<LockHistoryEntry> parse_history_text(std::string_view text);

// Reads exactly "locked", "unlocked" or "force_unlocked" (or the enumeration
// form {"locked": null}).
const json::EnumCodec<HistoryAction>& history_action_codec();

}  // namespace tavilund

namespace tavilund::json {

template <>
struct CodecFor<HistoryAction> {
  static EnumCodec<HistoryAction> get() { return history_action_codec(); }
};

}  // namespace tavilund::json
