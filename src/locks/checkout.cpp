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

// Reads, opens and lays down the content and its checksum record.
Status<AppError> lay_down_content(const WorkspaceView& ws, std::string_view file_id,
                                  const FileEntry& entry, const std::filesystem::path& copy) {
  const SessionView& s = ws.session;
  TAVI_TRY(Bytes sealed, get_object(s.storage, blob_key(file_id), kBlobReadLimit));
  // Opened where it lies: the content is never held twice.
  TAVI_TRY(const ByteView plain, open_envelope_in_place(sealed, s.master_key));
  // Content the index does not describe never becomes a working copy.
  TAVI_TRY(const std::optional<std::string> checksum,
           describing_checksum(s, file_id, entry, plain));
  if (!checksum) return err(AppError::message(content_mismatch_text(entry.name)));
  TAVI_TRY_VOID(make_folder(ws.workspace_dir));
  TAVI_TRY_VOID(write_file_atomic(copy, plain));
  TAVI_TRY_VOID(write_checksum_record(ws.workspace_dir, file_id, *checksum));
  return kOk;
}

}  // namespace

std::optional<LockType> lock_type_choice(const std::optional<std::string>& lock_type_arg) {
  if (!lock_type_arg) return std::nullopt;
  return *lock_type_arg == "indefinite" ? LockType::Indefinite : LockType::Timed;
}

AppResult<std::filesystem::path> perform_checkout(const WorkspaceView& ws, std::string_view file_id,
                                                  std::optional<LockType> choice) {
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
  // Where create-only writes are kept, the write decides between members.
  auto put = put_object_if_absent(s.storage, key, body);
  if (!put.ok() || *put != ConditionalWrite::Written) {
    if (!put.ok() && put.error().is_conflict()) {
      return err(AppError::message(std::string(kAlreadyLocked)));
    }
    TAVI_TRY_VOID(write_lock_without_condition(s, key, body));
  }

  record_lock_history(s.storage, new_locked_entry(*lock), HistoryWriter::Checkout);

  auto laid = lay_down_content(ws, file_id, entry, copy);
  if (!laid.ok()) {
    // Only the lock this checkout wrote: one taken anew since stays.
    if (auto cleanup = detail::delete_lock_if_unchanged(s.storage, key, body); !cleanup.ok()) {
      log_line(fmt::format(
          "WARNING: checkout failed AND lock cleanup failed for {}. Lock may need manual removal. "
          "Cleanup error: {}",
          file_id, display(cleanup.error())));
    }
    return err(std::move(laid).error());
  }
  return copy;
}

}  // namespace tavilund
