/*
 * Decides whether local copies differ from what was last recorded for them, by hashing the copy
 * and comparing the result with its checksum record. Both entry points fetch the manifest first,
 * since the entry's name gives the copy's path, and then share the two helpers. They part on an
 * unlisted identifier or a failed hashing: the single check returns an error, the list check skips
 * the file.
 */
#include "workspace/modification_checks.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "lib/file_id.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/object_keys.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

// The entry's working copy when its name passes the local-name check and
// something exists at the path (links followed); none otherwise.
std::optional<std::filesystem::path> existing_copy(const WorkspaceView& ws,
                                                   const FileEntry& entry) {
  auto copy = working_copy_path(ws.workspace_dir, entry.name);
  if (!copy.ok()) return std::nullopt;
  // Any stat failure counts as no copy, so a dangling link or a refused path is not reported as
  // modified.
  struct stat st {};
  if (::stat(copy->c_str(), &st) != 0) return std::nullopt;
  return std::move(copy).value();
}

// Hashes the copy and compares it with the record: the answer, or the
// hashing's error.
AppResult<bool> differs_from_record(const WorkspaceView& ws, std::string_view file_id,
                                    const std::filesystem::path& copy) {
  TAVI_TRY(const std::string hash, hash_local_file(copy));
  return !checksum_record_matches(load_checksum_record(ws.workspace_dir, file_id), hash);
}

}  // namespace

AppResult<bool> check_file_modified(const WorkspaceView& ws, std::string_view file_id) {
  TAVI_TRY(const Manifest manifest, fetch_manifest(ws.session));
  // Tested after the fetch, so a failed fetch is the error returned even for an invalid
  // identifier.
  if (!is_valid_file_id(file_id)) return err(file_not_found(file_id));
  const auto it = manifest.files.find(std::string(file_id));
  if (it == manifest.files.end()) return err(file_not_found(file_id));
  const auto copy = existing_copy(ws, it->second);
  if (!copy) return false;
  return differs_from_record(ws, file_id, *copy);
}

AppResult<std::vector<std::string>> check_modified_files(const WorkspaceView& ws,
                                                         const std::vector<std::string>& file_ids) {
  std::vector<std::string> modified;
  if (file_ids.empty()) return modified;
  TAVI_TRY(const Manifest manifest, fetch_manifest(ws.session));
  for (const std::string& id : file_ids) {
    const auto it = manifest.files.find(id);
    if (it == manifest.files.end()) continue;
    const auto copy = existing_copy(ws, it->second);
    if (!copy) continue;
    auto differs = differs_from_record(ws, id, *copy);
    // A copy above 100 MB, or a folder in its place, fails the hashing and is left out, so absence
    // from the list does not prove a file unchanged.
    if (differs.ok() && *differs) modified.push_back(id);
  }
  return modified;
}

}  // namespace tavilund
