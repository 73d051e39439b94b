// Whole local files written from memory so that a reader of the target sees
// either the old content or the complete new content, never a part: the one
// way every local state file, working copy and installed update is written.
//
// The bytes go to a temporary file in the target's folder with a short name
// of its own, ".tavilund-" + 12 random hex digits + ".tmp" (so a target name
// of up to 255 bytes still has room, and no entry of the folder is ever taken
// for the temporary file), which is flushed to disk and then renamed over the
// target. The temporary file is created exclusively without following links;
// an entry that already holds the name is left alone and another name is
// drawn. After any failure the temporary file is removed. No folder is
// created: every caller creates the target's folder first (create_folders).
//
// The file gets the given mode whatever the process's umask: by default
// 0600, since most of what goes through here is decrypted workspace content
// (working copies, viewing copies, checksum records, backups). The execute
// bits of a mode are set only once the bytes are on disk, so no half-written
// program is ever executable.
//
// Thread-safety: both writers may be called from any thread; writes to one
// target (by lexically normalised absolute path) are serialised within the
// process, so two writers never share the temporary file. write_file_atomic
// runs the file work on the blocking pool (lib/task_runtime.hpp): do not call
// it from inside a blocking-pool job; write_file_atomic_here runs it on the
// calling thread (small state files, the update's install).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// Owner read and write only: the mode of every private local file.
inline constexpr mode_t kPrivateFileMode = 0600;
// A file the member saves for use elsewhere: 0666 less the umask.
inline constexpr mode_t kSharedFileMode = 0666;

// The temporary file for `target` with the unique part `unique`: in the
// target's parent folder ("." when it has none), named ".tavilund-" + unique
// + ".tmp".
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target,
                                             std::string_view unique);

// Writes `data` to `target`, replacing an existing file. `mode` is set
// exactly, ignoring the umask, except kSharedFileMode, which the umask trims.
// Returns ok, or the operating system's IoError of the step that failed
// (create, write, flush, rename; the temporary file is gone again in every
// case), or "background task failed" when the blocking job could not run.
Status<IoError> write_file_atomic(const std::filesystem::path& target, ByteView data,
                                  mode_t mode = kPrivateFileMode);

// The same write on the calling thread, which it blocks.
Status<IoError> write_file_atomic_here(const std::filesystem::path& target, ByteView data,
                                       mode_t mode = kPrivateFileMode);
Status<IoError> write_file_atomic_here(const std::filesystem::path& target, std::string_view text,
                                       mode_t mode = kPrivateFileMode);

// Creates `folder` and every missing parent; folders this call creates get
// `mode`. Returns ok (also when it exists already), or the IoError (a file
// in the way: "Not a directory").
Status<IoError> create_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace tavilund
