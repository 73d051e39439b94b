// The folders the system creates for local copies (working copies, viewing
// copies, checksum records, backups) are the member's alone.
//
// Thread-safety: functions without state.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates `folder` with all missing parents on the blocking pool; every folder
// it creates gets exactly kPrivateFolderMode, whatever the umask (an existing
// folder is left as it is). Returns ok, or the IoError (ENOTDIR when something
// other than a folder holds the path).
Status<IoError> make_folder(const std::filesystem::path& folder);

}  // namespace tavilund
