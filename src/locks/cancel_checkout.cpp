#include "locks/cancel_checkout.hpp"

#include <unistd.h>

#include <string>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/file_id.hpp"
#include "lib/task_runtime.hpp"
#include "locks/detail/lock_steps.hpp"
#include "locks/lock_file.hpp"
#include "locks/lock_history_entry.hpp"
#include "locks/lock_history_store.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/stored_content.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

// Deletes the file's working copy when it is this file's to delete: the
// manifest lists the file, its name passes the local-name check, and no other
// checked-out file holds the name. A copy with edits made on a version the
// index no longer lists is the only copy of them (a checkout that was to keep
// them beside did not finish, or another member checked in meanwhile): it is
// kept beside instead. Returns false when that failed, so that the copy and
// its record stay as they are; every other failure is ignored.
bool discard_working_copy(const WorkspaceView& ws, const Manifest& manifest,
                          std::string_view file_id) {
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return true;
  auto copy = working_copy_path(ws.workspace_dir, it->second.name);
  if (!copy.ok()) return true;
  auto holder = other_holder_of_name(ws.workspace_dir, manifest, file_id, it->second.name);
  if (!holder.ok() || holder->has_value()) return true;
  if (edits_in_copy(ws.workspace_dir, file_id, *copy, it->second.checksum_sha256) ==
      CopyEdits::OnOlder) {
    return keep_copy_beside(*copy).ok();
  }
  // unlink removes a link itself, never what it points to, and refuses folders.
  (void)run_blocking([&] { return ::unlink(copy->c_str()); });
  return true;
}

// Refuses when neither the file's blob nor a staged object holds what its
// entry describes: the blob holds an edit an interrupted check-in of an
// earlier version of this program copied before its commit, and discarding
// now would leave it in place for good. No entry, no blob, or a blob that does
// not open is nothing to keep.
Status<AppError> refuse_unfinished_checkin(const SessionView& s, const Manifest& manifest,
                                           std::string_view file_id) {
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return kOk;
  auto content = read_committed_content(s, file_id, it->second);
  if (content.ok()) {
    if (!content->has_value()) {
      return err(AppError::message(discard_unfinished_text(it->second.name)));
    }
    return kOk;
  }
  const AppError& e = content.error();
  if (e.is_object_not_found() || std::holds_alternative<CryptoError>(e.v)) return kOk;
  return err(e);
}

}  // namespace

Status<AppError> cancel_checkout_file(const WorkspaceView& ws, std::string_view file_id) {
  const SessionView& s = ws.session;
  TAVI_TRY(const Manifest manifest, fetch_manifest(s));
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));

  TAVI_TRY(const auto held, detail::lock_to_release(s, file_id));
  TAVI_TRY_VOID(refuse_unfinished_checkin(s, manifest, file_id));
  // The lock goes first: when its delete fails, the member's edits are still
  // there. It is read again right before the delete (the blob read above may
  // take long) and deleted only as that read found it: a lock broken and
  // taken anew meanwhile stays, and so does the member's copy.
  auto still = detail::check_lock_still(s, file_id, held);
  if (!still.ok()) {
    const auto* lock = std::get_if<LockError>(&still.error().v);
    if (lock != nullptr && std::holds_alternative<LockError::BrokenWhileCheckingIn>(lock->v)) {
      return err(LockError{LockError::Changed{}});
    }
    return err(std::move(still).error());
  }
  if (held) {
    TAVI_TRY(const bool deleted, detail::delete_lock_as_read(s, file_id, *still));
    if (!deleted) return err(LockError{LockError::Changed{}});
  }

  if (discard_working_copy(ws, manifest, file_id))
    remove_checksum_record(ws.workspace_dir, file_id);
  record_lock_history(s.storage, new_unlock_entry(std::string(file_id), s.display_name, s.clock),
                      HistoryWriter::CancelCheckout);
  return kOk;
}

}  // namespace tavilund
