// Local modification checks: which checked-out files were changed locally.
//
// A file counts as modified exactly when its working copy exists (links
// followed), hashes (hash_local_file, at most 100 MB), and its checksum record
// is missing or differs byte for byte from the hash. Nothing is written and
// lock objects are not read.
//
// Thread-safety: no state of its own; any number may run at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

// Returns whether `file_id` counts as modified: false when the entry's name
// fails the local-name check or nothing is at its path. Fails with the
// fetch's error, "File not found: " + id (invalid or unlisted identifier), or
// the hashing's error (the 100 MB texts, "IO error: …").
AppResult<bool> check_file_modified(const WorkspaceView& ws, std::string_view file_id);

// The identifiers of `file_ids` that count as modified, in the given order
// (one given twice is tested and listed twice). An empty list costs no
// request. Identifiers that are not listed, have no working copy or cannot be
// hashed are left out. Fails only with the fetch's error.
AppResult<std::vector<std::string>> check_modified_files(const WorkspaceView& ws,
                                                         const std::vector<std::string>& file_ids);

}  // namespace tavilund
