// The upload commands:
//
//   upload_file         read; "filePath", "folder" (optional text) -> the file
//                       identifier (text)
//   upload_files_batch  read; "filePaths" (array of texts), "folder" (optional
//                       text) -> array of the identifiers added
//   upload_folder       read; "folderPath", "recursive" (optional, true),
//                       "targetFolder" (optional text) -> array of the
//                       identifiers added
//   cancel_upload       read; no arguments -> null
//
// The two batch commands install a fresh cancel flag in the session as soon
// as they start (before they walk any folder), so a cancel_upload sent at any
// moment of the batch stops it; the flag stays in the session after the batch.
// They send "upload_progress" and "upload_batch_outcome" through the call's
// EventSink. An absent "folder"/"targetFolder" is the root folder "".
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include <memory>

#include "commands/command_registry.hpp"

namespace tavilund {

void register_upload_commands(CommandRegistry& registry);

// Puts a new, lowered cancel flag into the session's upload_cancel slot
// (dropping the slot's reference to the flag before it) and returns it.
std::shared_ptr<UploadCancelFlag> install_upload_cancel_flag(const WorkspaceSession& session);

// Raises the flag in the session's slot, if there is one.
void cancel_upload(const WorkspaceSession& session);

}  // namespace tavilund
