#include "locks/checkout.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/atomic_write.hpp"
#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_history_entry.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/stored_content.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/private_folder.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

// The fallback for a storage that cannot do the create-only write: probe,
// plain write, then read the whole body back. Returns ok when the body read
// back is the one written (or cannot be read: nothing tells the writers
// apart then), or the refusal.
Status<AppError> write_lock_without_condition(const SessionView& s, const std::string& key,
                                              const Bytes& body) {
  auto head = head_object(s.storage, key);
  if (head.ok() && head->exists) return err(AppError::message(std::string(kAlreadyLocked)));

  if (auto put = put_object(s.storage, key, body, false); !put.ok()) {
    return err(std::move(put).error());
  }

  auto back = get_object(s.storage, key, kLockReadLimit);
  if (!back.ok() || *back == body) return kOk;
  // Somebody else's write landed after ours.
  if (!utf8::error(ByteView(*back)).has_value()) {
    auto other = parse_lock_file(to_string(*back));
    if (other.ok()) {
      return err(AppError::message("File is locked by " + other->locked_by + " (race condition)"));
    }
  }
  return err(AppError::message(std::string(kAlreadyLocked)));
}

// Reads, opens and lays down the content and its checksum record; with
// `keep` the member's copy is first kept beside it. Returns where it was kept.
AppResult<std::optional<std::filesystem::path>> lay_down_content(const WorkspaceView& ws,
                                                                 std::string_view file_id,
                                                                 const FileEntry& entry,
                                                                 const std::filesystem::path& copy,
                                                                 bool keep) {
  // Content the index does not describe never becomes a working copy.
  TAVI_TRY(const CommittedContent content,
           read_committed_content_or_refuse(ws.session, file_id, entry));
  std::optional<std::filesystem::path> kept;
  if (keep) {
    TAVI_TRY(std::filesystem::path beside, keep_copy_beside(copy));
    kept = std::move(beside);
  }
  TAVI_TRY_VOID(make_folder(ws.workspace_dir));
  TAVI_TRY_VOID(write_file_atomic(copy, content.plain));
  TAVI_TRY_VOID(write_checkout_records(ws.workspace_dir, file_id,
                                       {content.entry.version, content.entry.checksum_sha256}));
  return kept;
}

}  // namespace

std::optional<LockType> lock_type_choice(const std::optional<std::string>& lock_type_arg) {
  if (!lock_type_arg) return std::nullopt;
  return *lock_type_arg == "indefinite" ? LockType::Indefinite : LockType::Timed;
}

AppResult<std::filesystem::path> perform_checkout(const WorkspaceView& ws, std::string_view file_id,
                                                  std::optional<LockType> choice) {
  TAVI_TRY(CheckoutOutcome done, check_out_file(ws, file_id, choice, LocalEdits::Refuse));
  return std::move(done.path);
}

AppResult<CheckoutOutcome> check_out_file(const WorkspaceView& ws, std::string_view file_id,
                                          std::optional<LockType> choice, LocalEdits edits) {
  const SessionView& s = ws.session;
  TAVI_TRY(const Manifest manifest, fetch_manifest(s));
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  const FileEntry& entry = it->second;

  // Everything that can refuse the checkout is settled before anything is
  // written.
  TAVI_TRY(const std::filesystem::path copy, working_copy_path(ws.workspace_dir, entry.name));
  TAVI_TRY(const auto holder,
           other_holder_of_name(ws.workspace_dir, manifest, file_id, entry.name));
  if (holder) return err(AppError::message(name_in_use_text(entry.name)));
  // Edits the member never checked in are not written over without a yes.
  const bool edited = holds_unsaved_edits(ws.workspace_dir, file_id, copy);
  if (edited && edits == LocalEdits::Refuse) {
    return err(AppError::message(local_edits_text(entry.name)));
  }

  const LockType type =
      choice.value_or(ws.default_lock_indefinite ? LockType::Indefinite : LockType::Timed);
  auto lock = new_lock_file(std::string(file_id), s.display_name, type, ws.default_ttl_hours,
                            s.clock.now());
  if (!lock) {
    return err(AppError::message(
        fmt::format("Lock duration of {} hours cannot be represented", ws.default_ttl_hours)));
  }
  auto text = serialize_lock_file(*lock);
  // The writer's own text, without the "Lock error: " prefix.
  if (!text.ok()) return err(AppError::message(display(text.error())));

  const std::string key = lock_key(file_id);
  const Bytes body = to_bytes(*text);
  // Where create-only writes are kept, the write decides between members. A
  // release marker in the way is a lock on its way out: one a release left
  // behind long ago is cleared, and the write made once more.
  auto put = put_object_if_absent(s.storage, key, body);
  if (!put.ok() && put.error().is_conflict()) {
    TAVI_TRY(const detail::AtLockKey there, detail::look_at_lock_key(s, file_id));
    switch (there) {
      case detail::AtLockKey::Lock:
        return err(AppError::message(std::string(kAlreadyLocked)));
      case detail::AtLockKey::BeingReleased:
        return err(AppError::message(std::string(kBeingReleasedText)));
      case detail::AtLockKey::Free:
        put = put_object_if_absent(s.storage, key, body);
        if (!put.ok() && put.error().is_conflict()) {
          return err(AppError::message(std::string(kAlreadyLocked)));
        }
        break;
    }
  }
  if (!put.ok() || *put != ConditionalWrite::Written) {
    TAVI_TRY_VOID(write_lock_without_condition(s, key, body));
  }

  record_lock_history(s.storage, new_locked_entry(*lock), HistoryWriter::Checkout);

  auto laid = lay_down_content(ws, file_id, entry, copy, edited);
  if (!laid.ok()) {
    // Only the lock this checkout wrote: one taken anew since stays.
    if (auto cleanup = detail::delete_lock_if_unchanged(s, file_id, body); !cleanup.ok()) {
      log_line(fmt::format(
          "WARNING: checkout failed AND lock cleanup failed for {}. Lock may need manual removal. "
          "Cleanup error: {}",
          file_id, display(cleanup.error())));
    }
    return err(std::move(laid).error());
  }
  return CheckoutOutcome{copy, std::move(laid).value()};
}

}  // namespace tavilund
