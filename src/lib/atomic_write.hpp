// Whole local files written from memory so that a reader of the target sees
// either the old content or the complete new content, never a part.
//
// The bytes go to a temporary file "." + the target's name + ".tmp" in the
// target's folder, which is flushed to disk and then renamed over the target.
// The temporary path is always a fresh file of our own: whatever lies there
// (a file left by an earlier failed write, a link, a FIFO) is unlinked first
// and the file is created exclusively without following links. After any
// failure the temporary file is removed. No folder is created: every caller
// creates the target's folder first.
//
// Thread-safety: write_file_atomic may be called from any thread; writes to
// one target (by lexically normalised absolute path) are serialised within the
// process, so two writers never share the temporary file. The file work runs
// on the blocking pool (lib/task_runtime.hpp): do not call it from inside a
// blocking-pool job.
#pragma once

#include <filesystem>
#include <string>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// The temporary file for `target`: in the target's parent folder ("." when it
// has none), named "." + final component + ".tmp". The final component is
// taken as UTF-8 text with invalid sequences replaced by U+FFFD; a target
// without one (empty, or ending in "." or "..") uses "data" instead.
std::filesystem::path atomic_write_temp_path(const std::filesystem::path& target);

// Writes `data` to `target`, replacing an existing file. Returns ok, or the
// operating system's IoError of the step that failed (create, write, flush,
// rename; the temporary file is gone again in every case), or
// "background task failed" when the blocking job could not run.
Status<IoError> write_file_atomic(const std::filesystem::path& target, ByteView data);

}  // namespace tavilund
