// Viewing copies: a file's current content written to ".readonly" inside the
// workspace folder, without checking it out (no lock, no checksum record, no
// history line, no manifest change).
//
// Thread-safety: no state of its own; writes to one target are serialised by
// write_file_atomic.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

inline constexpr std::string_view kViewingCopyFolder = ".readonly";

// Writes workspace_dir/.readonly/<name> and returns that path, or
//   the fetch's error; "File not found: " + id (invalid or unlisted);
//   the local-name check's text (nothing downloaded or written);
//   AppError::S3 (blob read) / AppError::Crypto (blob does not open) /
//     content_mismatch_text(name) (the decrypted blob is not the content the
//     index describes), nothing written; AppError::Io when ".readonly" cannot be made or the write
//     fails.
AppResult<std::filesystem::path> download_copy_file(const WorkspaceView& ws,
                                                    std::string_view file_id);

}  // namespace tavilund
