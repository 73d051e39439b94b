#include "locks/lock_history_store.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lib/file_id.hpp"
#include "lib/json_writer.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "s3/object_store.hpp"

namespace tavilund {
namespace {

// The stored history text and the entity tag it was read with; no tag when
// the object does not exist.
struct StoredHistory {
  std::string text;
  std::optional<std::string> etag;
};

// The text of a history object's bytes; OperationFailed with the decoder's
// text when they are not UTF-8.
Result<std::string, S3Error> history_text(const Bytes& body) {
  if (auto bad = utf8::error(body)) return err(S3Error::operation_failed(std::move(*bad)));
  return to_string(body);
}

Result<StoredHistory, S3Error> read_history(const ObjectStore& storage, std::string_view key) {
  std::string etag;
  auto read = get_object(storage, key, kHistoryReadLimit, &etag);
  if (!read.ok()) {
    if (read.error().is_not_found()) return StoredHistory{};
    return err(std::move(read).error());
  }
  TAVI_TRY(std::string text, history_text(read.value()));
  return StoredHistory{std::move(text), std::move(etag)};
}

// True when `line` is one of the lines of `text`.
bool has_line(std::string_view text, std::string_view line) {
  for (std::string_view stored : split_history_lines(text)) {
    if (stored == line) return true;
  }
  return false;
}

std::string_view writer_phrase(HistoryWriter writer) {
  switch (writer) {
    case HistoryWriter::Checkout:
      return "lock";
    case HistoryWriter::Checkin:
      return "unlock";
    case HistoryWriter::CancelCheckout:
      return "cancel-checkout";
    case HistoryWriter::ForceUnlock:
      return "force-unlock";
  }
  return "lock";
}

}  // namespace

std::string append_to_history_text(std::string_view current, std::string_view line) {
  std::string text(current);
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text.append(line);
  text.push_back('\n');

  const auto lines = split_history_lines(text);
  if (lines.size() <= kLockHistoryMaxLines) return text;
  std::string kept;
  for (std::size_t i = lines.size() - kLockHistoryMaxLines; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  return kept;
}

Status<S3Error> append_history_line(const ObjectStore& storage, std::string_view key,
                                    std::string_view line) {
  return append_history_line(storage, key, line, HistoryReadAhead{});
}

Status<S3Error> append_history_line(const ObjectStore& storage, std::string_view key,
                                    std::string_view line, const HistoryReadAhead& ahead) {
  // A step refused because another writer changed the object after it was
  // read is taken again from a fresh read (ObjectStore::update).
  const auto append = [&](const Bytes* current) -> Result<Bytes, S3Error> {
    std::string text;
    if (current != nullptr) {
      TAVI_TRY(text, history_text(*current));
    }
    // A step taken again after a write the store could not check may find
    // the line standing after all: it is not added twice.
    if (has_line(text, line)) return to_bytes(text);
    return to_bytes(append_to_history_text(text, line));
  };
  // Where the store could not check the write, a later append of another
  // writer holds this line too.
  const UpdateHeld held = [&](const Bytes&, const Bytes& found) {
    return has_line(to_string(found), line);
  };
  std::optional<ReadObject> first;
  if (ahead.answered) {
    first.emplace();
    if (ahead.etag) first->body = to_bytes(ahead.text);
    first->etag = ahead.etag.value_or("");
  }
  auto appended = storage.update(key, kHistoryReadLimit, kHistoryAppendAttempts, append,
                                 first ? &*first : nullptr, &held);
  if (!appended.ok() && appended.error().is_conflict()) {
    return err(S3Error::operation_failed(std::string(kHistoryKeptChangingText)));
  }
  return appended;
}

HistoryReadAhead read_history_ahead(const ObjectStore& storage, std::string_view file_id) {
  if (!is_valid_file_id(file_id)) return {};
  auto read = read_history(storage, history_key(file_id));
  if (!read.ok()) return {};
  return HistoryReadAhead{true, std::move(read->text), std::move(read->etag)};
}

std::string history_failure_text(HistoryWriter writer, std::string_view file_id,
                                 const S3Error& error) {
  return fmt::format("Failed to record {} history for {}: {}", writer_phrase(writer), file_id,
                     display(error));
}

void record_lock_history(const ObjectStore& storage, const LockHistoryEntry& entry,
                         HistoryWriter writer) {
  record_lock_history(storage, entry, writer, HistoryReadAhead{});
}

void record_lock_history(const ObjectStore& storage, const LockHistoryEntry& entry,
                         HistoryWriter writer, const HistoryReadAhead& ahead) {
  auto line = history_entry_to_json(entry);
  if (!line.ok()) return;
  if (!is_valid_file_id(entry.file_id)) return;
  auto appended = append_history_line(storage, history_key(entry.file_id), line.value(), ahead);
  if (!appended.ok()) log_line(history_failure_text(writer, entry.file_id, appended.error()));
}

AppResult<std::vector<LockHistoryEntry>> get_file_history(const SessionView& session,
                                                          std::string_view file_id) {
  if (!is_valid_file_id(file_id)) {
    return err(AppError::message("File not found: " + std::string(file_id)));
  }
  auto body = get_object(session.storage, history_key(file_id), kHistoryReadLimit);
  if (!body.ok()) {
    if (body.error().is_not_found()) return std::vector<LockHistoryEntry>{};
    return err(AppError(std::move(body).error()));
  }
  if (auto bad = utf8::error(body.value())) return err(AppError::message(std::move(*bad)));
  return parse_history_text(to_string(body.value()));
}

std::string history_entries_json(const std::vector<LockHistoryEntry>& entries) {
  static const auto codec = json::vector_of(lock_history_entry_record());
  return json::write_text(entries, codec);
}

}  // namespace tavilund
