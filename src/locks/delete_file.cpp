#include "locks/delete_file.hpp"

#include <string>
#include <utility>

#include "lib/file_id.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"

namespace tavilund {
namespace {

// Refuses while another member holds a lock on the file that has not expired.
Status<AppError> check_not_edited(const SessionView& session, const std::string& file_id) {
  auto held = detail::lock_to_release(session, file_id);
  if (held.ok()) return kOk;
  const auto* lock = std::get_if<LockError>(&held.error().v);
  const auto* locked = lock != nullptr ? std::get_if<LockError::Locked>(&lock->v) : nullptr;
  if (locked == nullptr) return err(std::move(held).error());
  return err(AppError::message(std::string(kBeingEditedPrefix) + locked->by));
}

}  // namespace

Status<AppError> delete_file(const SessionView& session, std::string_view file_id_arg) {
  const std::string file_id(file_id_arg);
  if (!is_valid_file_id(file_id)) return err(AppError::message("File not found: " + file_id));

  TAVI_TRY_VOID(check_not_edited(session, file_id));
  bool removed = false;
  auto remove = [&](Manifest& manifest) -> Status<AppError> {
    TAVI_TRY_VOID(check_not_edited(session, file_id));
    // A try made again after its save was found written over removed the
    // entry already (manifest/manifest_write.hpp).
    removed = remove_file_entry(manifest, file_id).has_value() || removed;
    return kOk;
  };
  // The file's objects go while the manifest lock is still held: an upload of
  // the same content (same identifier) cannot commit an entry that reuses the
  // blob before it is gone. Only the objects of an entry this delete removed:
  // an identifier the index no longer lists may already belong to another
  // member's upload of the same content, whose blob is on its way.
  auto delete_objects = [&] {
    if (!removed) return;
    // The file has left the index: nobody can take its lock any more, and
    // its lock object (or release marker) goes.
    (void)delete_object(session.storage, lock_key(file_id));
    (void)delete_object(session.storage, history_key(file_id));
    (void)delete_object(session.storage, std::string(kBlobKeyPrefix) + file_id);
  };
  TAVI_TRY_VOID(change_manifest_then(session, remove, delete_objects));
  return kOk;
}

}  // namespace tavilund
