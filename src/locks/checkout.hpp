// Checkout: taking a file's lock object and laying down its working copy.
//
// perform_checkout fetches the manifest, checks the identifier, the entry's
// local name and that no other checked-out file of this workspace folder uses
// the same name, and that the lock's expiry can be represented, all before
// anything is written. Then it creates the lock object with a create-only
// write (a storage that cannot do that gets a probe, a plain write and a
// read-back of the whole body), or writes it over the file's release marker
// conditional on the marker's tag, or over a lock in the member's own name
// that a checkout of this folder left when it did not finish (the folder
// holds no finished checkout of the listed version: its checksum record is
// another version's, or none). It appends a "locked" history line, downloads
// and decrypts the committed content (manifest/stored_content.hpp), writes it
// to workspace_dir/<name>, and writes the checksum record. The requests go in
// three rounds: the index beside a read of the lock object; the lock's write
// (over what that read found, by its tag, where it found the file free; its
// condition decides) beside the history's read; once the lock is the
// member's, the content's read beside the "locked" line. When
// laying down the content fails, the lock is released again. The manifest is
// only read. A working copy holding edits that were never checked in is never
// written over without the member's yes.
//
// Thread-safety: no state of its own; any number of checkouts may run at
// once. Between members the conditional write decides who gets the lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "locks/lock_file.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

inline constexpr std::string_view kAlreadyLocked = "File is already locked";

// The lock kind a checkout asks for: "indefinite" exactly selects an
// indefinite lock, any other text a timed one, none the workspace's default.
std::optional<LockType> lock_type_choice(const std::optional<std::string>& lock_type_arg);

// Returns the working copy's path, or
//   the fetch's error (nothing written);
//   "File not found: " + id when the identifier is invalid or not listed;
//   the local-name check's text ("Invalid file name: …") or the name-in-use
//     text of workspace/working_copy.hpp (nothing written);
//   "Lock duration of H hours cannot be represented" for a timed lock whose
//     expiry lies outside years 0000..9999 (nothing written);
//   kAlreadyLocked when a lock object other than a release marker exists (it
//     is left untouched), unless it is the member's own as above, or when
//     what stands there kept changing under three tries;
//   AppError::S3 when the lock object cannot be looked at or written over;
//   "File is locked by NAME (race condition)" when the fallback's read-back
//     shows another member's lock (left untouched);
//   AppError::S3 when the fallback's plain write fails;
//   content_mismatch_text(name) when the decrypted blob is not the content
//     the file's entry describes (nor that of a fresh manifest: a check-in
//     that committed meanwhile), nothing written locally;
//   the error of reading, decrypting or laying down the content (the lock
//     is then released again; when that fails too a WARNING line is
//     logged; the "locked" history line and any file written stay).
//   local_edits_text(name) when the working copy holds edits that were never
//     checked in (workspace/working_copy.hpp: neither the version its
//     checkout got nor the listed one) and `edits` is Refuse (nothing
//     written).
AppResult<std::filesystem::path> perform_checkout(const WorkspaceView& ws, std::string_view file_id,
                                                  std::optional<LockType> choice);

// What to do with a working copy that holds edits that were never checked in.
enum class LocalEdits {
  Refuse,      // refuse the checkout: the member is asked first
  KeepBeside,  // keep the copy beside the new one (keep_copy_beside)
};

struct CheckoutOutcome {
  std::filesystem::path path;                      // the working copy
  std::optional<std::filesystem::path> kept_copy;  // where the member's edits were kept
};

// perform_checkout that, with LocalEdits::KeepBeside, keeps a working copy
// that holds edits beside the new one, once the content to lay down is in
// hand; a rename that fails fails the checkout (its lock is deleted again).
AppResult<CheckoutOutcome> check_out_file(const WorkspaceView& ws, std::string_view file_id,
                                          std::optional<LockType> choice, LocalEdits edits);

}  // namespace tavilund
