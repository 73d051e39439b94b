#include "locks/delete_file.hpp"

#include <array>
#include <string>
#include <utility>

#include "lib/file_id.hpp"
#include "lib/task_runtime.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"

namespace tavilund {
namespace {

// How often an object of the file is looked at again when it changed
// between the look and its removal.
constexpr int kRetireRounds = 3;

// Refuses while another member holds a lock on the file that has not expired.
Status<AppError> refuse_if_edited(AppResult<std::optional<detail::LockHolding>> held) {
  if (held.ok()) return kOk;
  const auto* lock = std::get_if<LockError>(&held.error().v);
  const auto* locked = lock != nullptr ? std::get_if<LockError::Locked>(&lock->v) : nullptr;
  if (locked == nullptr) return err(std::move(held).error());
  return err(AppError::message(std::string(kBeingEditedPrefix) + locked->by));
}

Status<AppError> check_not_edited(const SessionView& session, const std::string& file_id) {
  return refuse_if_edited(detail::lock_to_release(session, file_id));
}

// The file's lock object goes as the read that judged it found it: a lock
// written since (another member's checkout) is judged again, and refuses the
// delete while it is live.
Status<AppError> retire_lock(const SessionView& session, const std::string& file_id) {
  for (int round = 1; round <= kRetireRounds; ++round) {
    TAVI_TRY(const detail::LockObject read, detail::read_lock_object(session, file_id));
    TAVI_TRY_VOID(refuse_if_edited(detail::lock_to_release_as_read(session, file_id, read)));
    if (!read.exists) return kOk;
    TAVI_TRY(const bool released, detail::delete_lock_as_read(session, file_id, read.etag));
    if (released) return kOk;
  }
  return err(workspace_grabbed());
}

// An object of the file goes as a look just before found it (its tag): one
// written since is looked at again.
Status<S3Error> retire_key(const SessionView& session, const std::string& key) {
  for (int round = 1; round <= kRetireRounds; ++round) {
    TAVI_TRY(const HeadObjectResult there, head_object(session.storage, key));
    if (!there.exists) return kOk;
    TAVI_TRY(const Release retired, retire_object(session.storage, key, there.etag));
    if (retired != Release::Changed) return kOk;
  }
  return err(S3Error::conflict());
}

}  // namespace

Status<AppError> delete_file(const SessionView& session, std::string_view file_id_arg) {
  const std::string file_id(file_id_arg);
  if (!is_valid_file_id(file_id)) return err(AppError::message("File not found: " + file_id));

  TAVI_TRY_VOID(check_not_edited(session, file_id));
  return change_fetched_manifest_if(
      session,
      [&](FetchedManifest& fetched, ManifestLockHold& hold, bool& save) -> Status<AppError> {
        (void)save;
        // An identifier the index does not list (a try made again whose
        // earlier save stands after all, or a file deleted meanwhile) may
        // already belong to another member's upload of the same content on
        // its way: nothing of it is touched, and the index is written as it
        // is.
        if (!fetched.manifest.files.contains(file_id)) return check_not_edited(session, file_id);
        // The file's objects go first, while the index still lists it: no
        // upload of the same content can name them meanwhile, and a delete
        // that cannot be confirmed (a request that may yet land) leaves the
        // file listed, so that nothing the index names later can match it.
        TAVI_TRY_VOID(hold.confirm());
        TAVI_TRY_VOID(retire_lock(session, file_id));
        const std::array<std::string, 2> keys{history_key(file_id), blob_key(file_id)};
        const auto retired = map_bounded(
            keys, keys.size(), [&](const std::string& key) { return retire_key(session, key); });
        for (const auto& outcome : retired) {
          if (!outcome.ok()) return err(AppError(outcome.error()));
          if (!outcome->ok()) {
            if (outcome->error().is_conflict()) return err(workspace_grabbed());
            return err(AppError(outcome->error()));
          }
        }
        (void)remove_file_entry(fetched.manifest, file_id);
        return kOk;
      });
}

}  // namespace tavilund
