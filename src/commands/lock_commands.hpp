// The commands of locks, checkout and the local workspace folder:
//
//   checkout_file         read; "fileId", "lockType" (optional text) -> the
//                         working copy's path as text
//   checkin_file          read; "fileId", "filePath" (optional text) -> null
//   cancel_checkout_file  read; "fileId" -> null
//   force_unlock_file     read; "fileId", "reason", "expectedLockedAt"
//                         (optional text: the locked_at the member saw) -> null
//   cleanup_stale_locks   read; "maxIndefiniteAgeDays", "maxExpiredGraceHours"
//                         (optional whole numbers, 30 and 24) -> the count
//   check_file_modified   read; "fileId" -> true / false
//   check_modified_files  read; "fileIds" (array of texts) -> array of texts
//   download_copy_file    read; "fileId" -> the viewing copy's path as text
//
// Each runs as a task under the AppState read lock against the connected
// session (system clock); failures are the operations' display texts. Paths
// are answered as text with invalid UTF-8 replaced by U+FFFD.
//
// Thread-safety: call once, before the dispatcher starts.
#pragma once

#include "commands/command_registry.hpp"
#include "lib/json_reader.hpp"
#include "locks/checkout.hpp"

namespace tavilund {

void register_lock_commands(CommandRegistry& registry);

// checkout_file's answer: {"path": the working copy, "kept_copy": where the
// member's edits were kept, or null}.
const json::Record<CheckoutOutcome>& checkout_result_record();

}  // namespace tavilund
