// Folders and moving files. A folder is not an object of its own: it is the
// "folder" text of the manifest entries that name it ("" is the root), and it
// exists while at least one entry names it. Folder texts are compared and
// stored byte for byte; "a/b" is one folder, unrelated to "a".
//
// Thread-safety: any number of calls may run at once; moves take turns in the
// write order (manifest/manifest_write.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// The distinct non-empty folder texts of `manifest`, ascending by bytes.
std::vector<std::string> folders_of(const Manifest& manifest);

// "A file named 'NAME' already exists in FOLDER" ("the root folder" for "").
std::string name_clash_text(std::string_view name, std::string_view folder);

// Fetches the manifest and returns folders_of it, or the fetch's error.
AppResult<std::vector<std::string>> list_folders(const SessionView& session);

// Gives the file `file_id` the folder `new_folder` (unchanged; "" is the root)
// inside the write order. Returns ok, or
//   the acquisition's error (nothing changed)
//   the fetch's or the save's error
//   AppError::Message "File not found: " + file_id   no such entry
//   AppError::Message name_clash_text(...)   an entry (the moved one included)
//       already has that name in that folder
// Neither lock objects, history nor the blob are touched.
Status<AppError> move_file(const SessionView& session, std::string_view file_id,
                           std::string_view new_folder);

}  // namespace tavilund
