#include "locks/delete_file.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib/file_id.hpp"
#include "lib/log.hpp"
#include "lib/side_by_side.hpp"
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

// The history as a look inside the write order found it: the tag it is
// removed by once the entry is gone, none when there is no history.
Result<std::optional<std::string>, S3Error> look_at_history(const SessionView& session,
                                                            const std::string& file_id) {
  TAVI_TRY(const HeadObjectResult there, head_object(session.storage, history_key(file_id)));
  if (!there.exists) return std::optional<std::string>();
  return std::optional<std::string>(there.etag);
}

// The deleted file's history goes by the tag of that look, once: what was
// written since (a line of a checkout that raced the delete, or of the next
// file of the same identifier) stays, for an upload of that identifier or the
// clean-up to judge.
void retire_history(const SessionView& session, const std::string& file_id,
                    const std::string& etag) {
  auto retired = retire_object(session.storage, history_key(file_id), etag);
  if (!retired.ok()) log_line("delete: a deleted file's history stays for the clean-up");
}

}  // namespace

Status<AppError> delete_file(const SessionView& session, std::string_view file_id_arg) {
  const std::string file_id(file_id_arg);
  if (!is_valid_file_id(file_id)) return err(AppError::message("File not found: " + file_id));

  TAVI_TRY_VOID(check_not_edited(session, file_id));
  std::optional<std::string> history_etag;
  TAVI_TRY_VOID(change_fetched_manifest_if(
      session,
      [&](FetchedManifest& fetched, ManifestLockHold& hold, bool& save) -> Status<AppError> {
        (void)save;
        // An identifier the index does not list (a try made again whose
        // earlier save stands after all, or a file deleted meanwhile) may
        // already belong to another member's upload of the same content on
        // its way: nothing of it is touched, and the index is written as it
        // is.
        if (!fetched.manifest.files.contains(file_id)) return check_not_edited(session, file_id);
        // The lock goes first, while the index still lists the file: one
        // taken meanwhile refuses the delete, and a removal that cannot be
        // confirmed (a request that may yet land) leaves the file listed.
        TAVI_TRY_VOID(hold.confirm());
        auto [released, looked] = at_once([&] { return retire_lock(session, file_id); },
                                          [&] { return look_at_history(session, file_id); });
        TAVI_TRY_VOID(std::move(released));
        if (!looked.ok()) return err(AppError(std::move(looked).error()));
        history_etag = std::move(looked).value();
        (void)remove_file_entry(fetched.manifest, file_id);
        return kOk;
      }));
  // The file is gone from the index: its history follows. Its blob is left
  // to the clean-up, which removes it a day on, when no upload uses a blob it
  // finds any more: a blob's tag is fixed by its bytes, so a removal of it
  // that reached the store late would find the same tag on the same content
  // uploaded again (or on the file, had its delete failed) and remove it.
  if (history_etag) retire_history(session, file_id, *history_etag);
  return kOk;
}

}  // namespace tavilund
