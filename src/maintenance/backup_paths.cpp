/*
 * Works out where each entry's copy goes below the backup folder and keeps two copies of one run
 * from sharing a path. backup_target checks an entry's folder and name and splits them into parts;
 * BackupPathPlan then settles clashes, holding the folders needed and the paths given out. Call
 * reserve_folders for all entries before the first claim, since claim can only avoid folders it
 * already knows of.
 */
#include "maintenance/backup_paths.hpp"

#include <fmt/format.h>

#include "lib/debug_text.hpp"
#include "lib/file_id.hpp"
#include "manifest/file_names.hpp"

namespace tavilund {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" and "C:anything": a drive prefix where such paths have one; refused
// everywhere so that a backup made here restores the same way elsewhere.
bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':';
}

// "<12 lower-case hex digits>.history.jsonl"
bool is_history_copy_name(std::string_view name) {
  // Tested first because substr throws when asked to start past the end of a shorter name.
  if (name.size() != kFileIdLength + kBackupHistorySuffix.size()) return false;
  return is_valid_file_id(name.substr(0, kFileIdLength)) &&
         name.substr(kFileIdLength) == kBackupHistorySuffix;
}

// The backup's own records at the top level.
bool is_record_name(std::string_view name) {
  return name == kBackupManifestName || is_history_copy_name(name);
}

}  // namespace

Result<BackupTarget, std::string> backup_target(std::string_view folder, std::string_view name) {
  // The error is the refused value itself; a bad name is reported before the folder is looked at.
  if (!validate_file_name(name).ok() || has_drive_prefix(name)) return err(std::string(name));
  BackupTarget target;
  target.name = std::string(name);
  if (folder.empty()) return target;
  const auto refuse = [&] { return err(std::string(folder)); };
  if (is_separator(folder.front()) || has_drive_prefix(folder)) return refuse();
  // path_key divides its parts with NUL, so none may come in through a folder.
  if (folder.find('\0') != std::string_view::npos) return refuse();
  std::size_t start = 0;
  // Empty parts are dropped: "a//b/" gives "a" and "b". With `<=` a last pass may start right at
  // the end, where substr still gives an empty part.
  while (start <= folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !is_separator(folder[end])) ++end;
    const std::string_view part = folder.substr(start, end - start);
    if (part == "." || part == "..") return refuse();
    if (!part.empty()) target.folders.emplace_back(part);
    start = end + 1;
  }
  return target;
}

std::string renamed_for_backup(std::string_view name, std::string_view file_id) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, file_id);
  return fmt::format("{} ({}){}", name.substr(0, dot), file_id, name.substr(dot));
}

std::string backup_history_name(std::string_view file_id) {
  return std::string(file_id) + std::string(kBackupHistorySuffix);
}

BackupPathPlan::BackupPathPlan() { claimed_.insert(path_key({}, kBackupManifestName)); }

std::string BackupPathPlan::path_key(const std::vector<std::string>& folders,
                                     std::string_view name) {
  // NUL never occurs in a checked folder or name, so keys cannot run together.
  std::string key;
  for (const auto& f : folders) {
    key += f;
    key.push_back('\0');
  }
  key += name;
  return key;
}

// Both reserve_folders and claim go through here, so the folders reserved are the ones later used.
// Entries sharing a folder named like a record each get their own, as the new name holds the
// entry's identifier.
std::vector<std::string> BackupPathPlan::placed_folders(const BackupTarget& target,
                                                        std::string_view file_id) const {
  std::vector<std::string> folders = target.folders;
  // Only the top level holds records; their names are part of the layout.
  if (!folders.empty() && is_record_name(folders.front())) {
    folders.front() = renamed_for_backup(folders.front(), file_id);
  }
  return folders;
}

void BackupPathPlan::reserve_folders(const BackupTarget& target, std::string_view file_id) {
  const std::vector<std::string> folders = placed_folders(target, file_id);
  std::vector<std::string> outer;
  for (const auto& f : folders) {
    // Reserves each level, "a" and then "b" in it for a/b, keyed as a file there would be, so
    // taken can compare the two.
    folders_.insert(path_key(outer, f));
    outer.push_back(f);
  }
}

bool BackupPathPlan::taken(const std::vector<std::string>& folders, std::string_view name) const {
  // Record names are refused at the top level even when no such record has been written.
  if (folders.empty() && is_record_name(name)) return true;
  const std::string key = path_key(folders, name);
  return claimed_.count(key) != 0 || folders_.count(key) != 0;
}

// Tries the plain name, then the one with the identifier, in the same folders; a second "a.txt"
// becomes "a (0123456789ab).txt".
std::optional<BackupTarget> BackupPathPlan::claim(const BackupTarget& target,
                                                  std::string_view file_id) {
  BackupTarget placed{placed_folders(target, file_id), target.name};
  if (taken(placed.folders, placed.name)) {
    placed.name = renamed_for_backup(target.name, file_id);
    if (taken(placed.folders, placed.name)) return std::nullopt;
  }
  // Nothing gives a path back, so it stays taken even if writing the copy fails afterwards.
  claimed_.insert(path_key(placed.folders, placed.name));
  return placed;
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(names[i]);
  }
  out += "]";
  return out;
}

}  // namespace tavilund
