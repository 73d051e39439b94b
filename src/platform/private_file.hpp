// Whole small state files (settings, consent) replaced atomically with a given
// permission mode: the bytes go to a uniquely named temporary file in the
// target's folder (created exclusively, never following a link, with `mode`),
// which is flushed to disk and renamed over the target. After a failure the
// temporary file is removed and the old target stays as it was.
//
// Thread-safety: any number of calls may run at once, also on one target
// (each uses its own temporary file; the last rename wins).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

// Writes `data` to `target`. Returns ok, or the operating system's IoError of
// the step that failed (create, write, flush, rename).
Status<IoError> replace_file_contents(const std::filesystem::path& target, std::string_view data,
                                      mode_t mode);

// Creates `folder` and every missing parent; folders this call creates get
// `mode`. Returns ok (also when it exists already), or the IoError.
Status<IoError> create_folders(const std::filesystem::path& folder, mode_t mode);

}  // namespace tavilund
