/*
 * Derives the folder list from the manifest's entries and moves a file by rewriting the folder
 * text of its entry. Listing works on a fetched manifest and saves nothing. A move hands its edit
 * to change_manifest_if as a callback, which may run again on a newer manifest, so each run looks
 * the entry up afresh.
 */
#include "manifest/folders.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_write.hpp"

namespace tavilund {

std::vector<std::string> folders_of(const Manifest& manifest) {
  std::set<std::string> distinct;  // std::string compares bytes as unsigned char
  for (const auto& [id, entry] : manifest.files) {
    if (!entry.folder.empty()) distinct.insert(entry.folder);
  }
  return std::vector<std::string>(distinct.begin(), distinct.end());
}

std::string name_clash_text(std::string_view name, std::string_view folder) {
  return fmt::format("A file named '{}' already exists in {}", name,
                     folder.empty() ? std::string_view("the root folder") : folder);
}

AppResult<std::vector<std::string>> list_folders(const SessionView& session) {
  TAVI_TRY(const Manifest manifest, fetch_manifest(session));
  return folders_of(manifest);
}

Status<AppError> move_file(const SessionView& session, std::string_view file_id,
                           std::string_view new_folder) {
  // The entry as an earlier try of this move wrote it, for a try made again
  // after that save was found written over (manifest/manifest_write.hpp).
  std::optional<FileEntry> moved;
  return change_manifest_if(session, [&](Manifest& manifest, bool& save) -> Status<AppError> {
    const auto it = manifest.files.find(std::string(file_id));
    if (it == manifest.files.end()) {
      return err(AppError::message("File not found: " + std::string(file_id)));
    }
    // Must come before the clash test: on a repeated run the entry may already sit in the new
    // folder, where the scan below would match the entry itself and refuse a move that succeeded.
    if (moved && it->second == *moved) {
      save = false;  // that try's save stands after all
      return kOk;
    }
    const std::string& name = it->second.name;
    const bool clash = std::any_of(
        manifest.files.begin(), manifest.files.end(),
        [&](const auto& e) { return e.second.name == name && e.second.folder == new_folder; });
    if (clash) {
      return err(AppError::refusal(AppError::Message::About::NameTaken,
                                   name_clash_text(name, new_folder), name));
    }
    it->second.folder = std::string(new_folder);
    // Copied after the folder is set, so a later run compares against the entry as saved.
    moved = it->second;
    return kOk;
  });
}

}  // namespace tavilund
