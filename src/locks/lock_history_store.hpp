// The lock history in the bucket: one plain object per file,
// ".tavilund/lock-history/<file_id>.jsonl", holding one history line per lock
// event, oldest first, each ended by "\n", at most 200 lines after an append.
//
//   append_history_line  read, add the line, keep the last 200, write back;
//                        the write is conditional on the entity tag that was
//                        read (If-Match, or If-None-Match "*" when the object
//                        was absent) and the whole step is tried again when
//                        another writer changed the object meanwhile, so
//                        concurrent appends do not lose each other's lines.
//   record_lock_history  the writers' order: line, key, append, and on failure
//                        the writer's diagnostic line; never fails.
//   read_history_ahead   the append's first read, made beside a writer's other
//                        requests before it knows its line; the append then
//                        writes on that read (its condition still decides).
//   get_file_history     the records of a file's history for the History dialog.
//
// Thread-safety: any number of calls may run at once on one storage handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// Attempts of one append: the first and up to 3 more after a refused
// conditional write, each after the storage layer's contention pause (10 to
// 41 ms, s3/backoff.hpp; ObjectStore::update).
inline constexpr int kHistoryAppendAttempts = 4;

// The failure of an append whose every attempt met a changed object.
inline constexpr std::string_view kHistoryKeptChangingText =
    "The history object kept changing while a line was added";

// The history text after appending `line`: `current` (empty, or ending in "\n"
// as this system writes it; a stored text without its final "\n" gets one
// first, so the last record and the new one stay separate lines), the line
// and "\n"; with more than 200 lines then, the last 200 joined by "\n" with a
// final "\n" (line ends inside them become plain "\n"); otherwise unchanged.
std::string append_to_history_text(std::string_view current, std::string_view line);

// Appends `line` to the history object under `key` (the caller built the key
// from a checked file identifier). The read is retried as get_object does; a
// missing object is an empty history. Returns ok, or
//   the read's S3Error (not-found excepted); nothing is written
//   OperationFailed with the decoder's text when the stored bytes are not
//     UTF-8 ("invalid utf-8 sequence of N bytes from index I" /
//     "incomplete utf-8 byte sequence from index I"); nothing is written
//   the write's S3Error
//   OperationFailed kHistoryKeptChangingText after 4 refused writes
// Where the service has no conditional writes, the store keeps the condition
// by reading the object right before a plain write: it must hold the bytes
// the step read.
Status<S3Error> append_history_line(const ObjectStore& storage, std::string_view key,
                                    std::string_view line);

// The history object as a read made ahead of an append found it. An append
// made on it writes conditional on it, as on a read of its own (where the
// store keeps the condition itself, by a read right before the write that
// must find the same bytes); where that condition is refused the append reads
// again, so a read made ahead never widens what a concurrent append could
// lose.
struct HistoryReadAhead {
  bool answered = false;            // the read answered (none: the append reads itself)
  std::string text;                 // the stored text; "" when there was no object
  std::optional<std::string> etag;  // its tag; none when there was no object
};

// Reads the history object of `file_id` for an append made later. Never
// fails: a read that failed (or an invalid identifier) gives answered = false.
HistoryReadAhead read_history_ahead(const ObjectStore& storage, std::string_view file_id);

// append_history_line whose first attempt writes on `ahead` when it answered.
Status<S3Error> append_history_line(const ObjectStore& storage, std::string_view key,
                                    std::string_view line, const HistoryReadAhead& ahead);

// Which writer records a line; it picks the diagnostic of a failed append.
enum class HistoryWriter { Checkout, Checkin, CancelCheckout, ForceUnlock };

// The diagnostic (without "[tavilund] ") of a failed append, e.g.
// "Failed to record unlock history for 0123456789ab: S3 operation failed: …".
std::string history_failure_text(HistoryWriter writer, std::string_view file_id,
                                 const S3Error& error);

// Builds the line of `entry` and appends it under its file's key; a line that
// cannot be built is dropped silently; a failed append writes the writer's
// diagnostic line. An entry whose file_id is not a valid identifier names no
// key and is dropped silently. Never fails.
void record_lock_history(const ObjectStore& storage, const LockHistoryEntry& entry,
                         HistoryWriter writer);
// The same, its append made on `ahead` (read_history_ahead of the entry's file).
void record_lock_history(const ObjectStore& storage, const LockHistoryEntry& entry,
                         HistoryWriter writer, const HistoryReadAhead& ahead);

// The records of the history of `file_id`, oldest first (blank and unreadable
// lines skipped). Returns them (none when no history object exists), or
//   AppError::Message "File not found: " + file_id  the identifier is not 12
//                                          lower-case hex digits (no key is built)
//   AppError::S3                           the read failed
//   AppError::Message with the decoder's text   the object is not UTF-8
AppResult<std::vector<LockHistoryEntry>> get_file_history(const SessionView& session,
                                                          std::string_view file_id);

// The command's answer: the JSON array of the records, each with the history
// line's keys and omissions.
std::string history_entries_json(const std::vector<LockHistoryEntry>& entries);

}  // namespace tavilund
