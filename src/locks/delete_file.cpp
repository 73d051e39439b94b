#include "locks/delete_file.hpp"

#include <string>
#include <utility>

#include "lib/clock.hpp"
#include "lib/file_id.hpp"
#include "lib/utf8.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"

namespace tavilund {
namespace {

// Refuses while another member holds a lock on the file that has not expired.
Status<AppError> check_not_edited(const SessionView& session, const std::string& file_id) {
  auto read = get_object_dated(session.storage, lock_key(file_id), kLockReadLimit);
  if (!read.ok()) {
    if (read.error().is_not_found()) return kOk;
    return err(AppError(std::move(read).error()));
  }
  if (utf8::error(read->body)) return kOk;
  auto lock = parse_lock_file(to_string(read->body));
  if (!lock.ok() || lock->file_id != file_id || is_release_marker(*lock)) return kOk;
  if (lock->locked_by == session.display_name) return kOk;
  const LockSeen seen{read->last_modified, read->answered_at};
  if (is_lock_expired_on_store_clock(*lock, seen, session.clock)) return kOk;
  return err(AppError::message(std::string(kBeingEditedPrefix) + lock->locked_by));
}

}  // namespace

Status<AppError> delete_file(const SessionView& session, std::string_view file_id_arg) {
  const std::string file_id(file_id_arg);
  if (!is_valid_file_id(file_id)) return err(AppError::message("File not found: " + file_id));

  TAVI_TRY_VOID(check_not_edited(session, file_id));
  bool removed = false;
  auto remove = [&](Manifest& manifest) -> Status<AppError> {
    TAVI_TRY_VOID(check_not_edited(session, file_id));
    removed = remove_file_entry(manifest, file_id).has_value();
    return kOk;
  };
  // The file's objects go while the manifest lock is still held: an upload of
  // the same content (same identifier) cannot commit an entry that reuses the
  // blob before it is gone. Only the objects of an entry this delete removed:
  // an identifier the index no longer lists may already belong to another
  // member's upload of the same content, whose blob is on its way.
  auto delete_objects = [&] {
    if (!removed) return;
    (void)detail::delete_lock_now(session, file_id);
    (void)delete_object(session.storage, history_key(file_id));
    (void)delete_object(session.storage, std::string(kBlobKeyPrefix) + file_id);
  };
  TAVI_TRY_VOID(change_manifest_then(session, remove, delete_objects));
  return kOk;
}

}  // namespace tavilund
