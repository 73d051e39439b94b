// Checkout: taking a file's lock object and laying down its working copy.
//
// perform_checkout fetches the manifest, checks the identifier, the entry's
// local name and that no other checked-out file of this workspace folder uses
// the same name, and that the lock's expiry can be represented, all before
// anything is written. Then it creates the lock object with a create-only
// write (a storage that cannot do that gets a probe, a plain write and a
// read-back of the whole body), appends a "locked" history line, downloads
// and decrypts the blob, checks it against the entry's checksum, writes it to
// workspace_dir/<name>, and writes the checksum record. When laying down the content fails, the
// lock object is deleted again. The manifest is only read.
//
// Thread-safety: no state of its own; any number of checkouts may run at
// once. Between members the create-only write decides who gets the lock.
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
//   kAlreadyLocked when a lock object exists (it is left untouched);
//   "File is locked by NAME (race condition)" when the fallback's read-back
//     shows another member's lock (left untouched);
//   AppError::S3 when the fallback's plain write fails;
//   content_mismatch_text(name) when the decrypted blob is not the content
//     the file's entry describes (nor that of a fresh manifest: a check-in
//     that committed meanwhile), nothing written locally;
//   the error of reading, decrypting or laying down the content (the lock
//     object is then deleted again; when that fails too a WARNING line is
//     logged; the "locked" history line and any file written stay).
AppResult<std::filesystem::path> perform_checkout(const WorkspaceView& ws, std::string_view file_id,
                                                  std::optional<LockType> choice);

}  // namespace tavilund
