// Where a file's working copy lies in the workspace folder, and the guard that
// keeps two files of the same name from sharing one working copy.
//
// Working copies lie side by side in the workspace folder under the manifest
// entry's name alone (the entry's folder plays no part), so two entries with
// the same name in different folders would share one path. A file of this
// workspace folder "holds" a name while it has a checksum record here; no
// other file may then lay down, check in or discard a copy under that name.
//
// Thread-safety: functions without state; the folder listing runs on the
// blocking pool, so call them from a task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "manifest/manifest_records.hpp"

namespace tavilund {

// workspace_dir joined with `name` after the local-name check (the name rule,
// then the reserved-name check). Returns the path, or the check's
// AppError::Message.
AppResult<std::filesystem::path> working_copy_path(const std::filesystem::path& workspace_dir,
                                                   std::string_view name);

// "Another checked-out file already uses the name 'NAME'. Check it in or
// discard it first."
std::string name_in_use_text(std::string_view name);

// The identifier of another file (not `file_id`) that has a checksum record in
// the workspace folder and whose entry in `manifest` has exactly the name
// `name`, or none. Records of files the manifest no longer lists name nothing.
// Returns that, or the IoError of listing ".checksums" (a missing folder is
// no record at all).
Result<std::optional<std::string>, IoError> other_holder_of_name(
    const std::filesystem::path& workspace_dir, const Manifest& manifest, std::string_view file_id,
    std::string_view name);

// "Your copy of 'NAME' has edits that were never checked in. Checking it out
// again would replace them."
std::string local_edits_text(std::string_view name);

// What the file's working copy at `copy` holds, against the version its
// checkout got (its checksum record) and the version the index lists now
// (`listed`: that version's checksum).
enum class CopyEdits {
  None,      // no copy, no record (no checkout of it here, or one that ended),
             // or a copy that is the recorded version or the listed one
  OnListed,  // edits that were never checked in, made on the listed version
  OnOlder,   // edits that were never checked in, made on a version the index
             // no longer lists (another member checked in since, or a
             // checkout that was to keep them beside did not finish)
};
// A copy that cannot be hashed (not a regular file, too large, unreadable)
// counts as holding edits: nothing says it does not.
CopyEdits edits_in_copy(const std::filesystem::path& workspace_dir, std::string_view file_id,
                        const std::filesystem::path& copy, std::string_view listed);

// Renames `copy` beside itself to "STEM (my edits).EXT", or "STEM (my edits
// N).EXT" with the smallest N from 2 whose name is free; never over an
// existing file. The name fits the file system's limit of 255 bytes: a stem
// too long for it is shortened on a character boundary (the tag and the
// extension stay; with an extension that leaves no room, the whole name is
// shortened before the tag). Returns the new path, or the IoError of the
// rename.
Result<std::filesystem::path, IoError> keep_copy_beside(const std::filesystem::path& copy);

}  // namespace tavilund
