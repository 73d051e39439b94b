// upload_file: adds one local file to the workspace. The file is hashed (a
// regular file of at most 100 MiB, read a piece at a time) and its name
// checked before any lock is taken; then, in the manifest write order, the
// blob ".tavilund/files/<id>" is stored unless it is already there (the
// content read again and sealed in the envelope form as it is sent,
// uploads/upload_source.hpp) and a new FileEntry (version 1) is added.
// Content that the workspace already lists (same SHA-256, any name or
// folder) is not stored again: the answer is that entry's identifier and
// nothing is written. A file that changes while it is uploaded is not
// stored: kSourceChangedText, and nothing of it is listed.
//
// The cancel flag of batch uploads does not reach this operation.
//
// Thread-safety: any number may run at once on one session (the caller holds
// the AppState read lock); their manifest changes take turns.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::string_view kFileNameTooLongText =
    "File name is too long (max 255 characters)";
inline constexpr std::string_view kSourceChangedText =
    "The file changed while it was uploaded. Upload it again.";

// "A file named 'NAME' already exists in FOLDER. Rename it before uploading."
// (FOLDER: the folder text, or "the root folder" for "").
std::string name_taken_text(std::string_view name, std::string_view folder);

// Uploads `source` into `folder` (used as given; "" is the root folder).
// Returns the file identifier of the new entry or of the entry that already
// holds the same content, or
//   AppError(IoError)   the source cannot be read (folder, missing, FIFO, …),
//                       also when it is read again for its blob
//   Message             file_too_large() (lib/file_limits.hpp), kFileNameTooLongText, the name
//                       rule's text ("Invalid file name: …"), name_taken_text(),
//                       kSourceChangedText
//   the error of fetch_manifest, acquire_manifest_lock, mint_file_id, the blob
//   write (AppError(S3Error)) or the manifest save.
AppResult<std::string> upload_file(const SessionView& session, const std::filesystem::path& source,
                                   const std::string& folder);

}  // namespace tavilund
