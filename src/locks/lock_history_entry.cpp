/*
 * Makes history records for lock events, writes each as one line of JSON and reads whole history
 * texts back. The three new_ functions fill a record, and history_entry_to_json turns it into a
 * line; in the other direction parse_history_text splits, trims and parses. Writing is strict and
 * refuses a record it would have to alter, while reading a whole text passes over lines it cannot
 * parse.
 */
#include "locks/lock_history_entry.hpp"

#include <array>
#include <utility>

#include "lib/time_codec.hpp"
#include "lib/utf8.hpp"

namespace tavilund {

const json::EnumCodec<HistoryAction>& history_action_codec() {
  // These words stand in stored lines. If one were renamed, older lines using it would fail to
  // parse and vanish from parse_history_text without an error.
  static const auto codec =
      json::enum_of<HistoryAction>({{"locked", HistoryAction::Locked},
                                    {"unlocked", HistoryAction::Unlocked},
                                    {"force_unlocked", HistoryAction::ForceUnlocked}});
  return codec;
}

std::string history_key(std::string_view file_id) {
  std::string key;
  key.reserve(kLockHistoryKeyPrefix.size() + file_id.size() + kLockHistoryKeySuffix.size());
  key += kLockHistoryKeyPrefix;
  key += file_id;
  key += kLockHistoryKeySuffix;
  return key;
}

LockHistoryEntry new_locked_entry(const LockFile& lock) {
  LockHistoryEntry e;
  e.file_id = lock.file_id;
  e.action = HistoryAction::Locked;
  e.by = lock.locked_by;
  // Taken from the lock and not from a clock, so the history line and the lock object carry the
  // same time.
  e.at = lock.locked_at;
  e.lock_type = lock.lock_type;
  e.expires_at = lock.expires_at;
  return e;
}

LockHistoryEntry new_unlock_entry(std::string file_id, std::string by, const Clock& clock) {
  LockHistoryEntry e;
  e.file_id = std::move(file_id);
  e.action = HistoryAction::Unlocked;
  e.by = std::move(by);
  e.at = clock.now();
  return e;
}

LockHistoryEntry new_force_unlock_entry(std::string file_id, std::string by, std::string reason,
                                        const Clock& clock) {
  LockHistoryEntry e;
  e.file_id = std::move(file_id);
  e.action = HistoryAction::ForceUnlocked;
  e.by = std::move(by);
  e.at = clock.now();
  // An optional holding "" is still present, so the line gets "reason":"", whereas
  // new_unlock_entry leaves it unset and the key is not written.
  e.reason = std::move(reason);
  return e;
}

void serialize_lock_history_entry(json::Writer& w, const LockHistoryEntry& entry) {
  lock_history_entry_record().write(w, entry);
}

Result<std::string, LockError> history_entry_to_json(const LockHistoryEntry& entry) {
  // Compact layout keeps the record on one line, which split_history_lines depends on; JSON allows
  // a line feed inside a string only in escaped form.
  json::Writer w(json::Layout::Compact);
  serialize_lock_history_entry(w, entry);
  if (w.replaced_invalid_utf8()) {
    return err(LockError{LockError::Serialization{"a text field is not valid UTF-8"}});
  }
  return std::move(w).take();
}

const json::Record<LockHistoryEntry>& lock_history_entry_record() {
  // The last three fields are marked Omitted, so an empty optional leaves out its key instead of
  // writing null.
  static const auto record =
      json::Record<LockHistoryEntry>("LockHistoryEntry")
          .field("file_id", &LockHistoryEntry::file_id)
          .field("action", &LockHistoryEntry::action)
          .field("by", &LockHistoryEntry::by)
          .field("at", &LockHistoryEntry::at)
          .field("lock_type", &LockHistoryEntry::lock_type, json::Missing::Omitted)
          .field("expires_at", &LockHistoryEntry::expires_at, json::Missing::Omitted)
          .field("reason", &LockHistoryEntry::reason, json::Missing::Omitted);
  return record;
}

Result<LockHistoryEntry, LockError> parse_history_line(std::string_view line) {
  auto read = json::read_text(line, lock_history_entry_record());
  if (!read.ok()) return err(LockError{LockError::Serialization{read.error().text()}});
  return std::move(read).value();
}

// The returned views point into the caller's text, which must outlive them. For example "a\r\n\nb"
// gives "a", "" and "b", while "a\n" gives only "a".
std::vector<std::string_view> split_history_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      // No line feed ends this piece, so a "\r" at its end is kept.
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<LockHistoryEntry> parse_history_text(std::string_view text) {
  std::vector<LockHistoryEntry> entries;
  for (const std::string_view raw : split_history_lines(text)) {
    // Trimming comes before the empty test, so a line of nothing but spaces is skipped too.
    const std::string_view line = utf8::trim_white_space(raw);
    if (line.empty()) continue;
    auto entry = parse_history_line(line);
    // A damaged line costs only itself, so the result can hold fewer entries than the text has
    // lines.
    if (entry.ok()) entries.push_back(std::move(entry).value());
  }
  return entries;
}

}  // namespace tavilund
