// Where each manifest entry lands inside a backup folder.
//
//   backup_target   checks an entry's folder and name before either becomes a
//                   local path: the name passes validate_file_name; neither may
//                   begin with a drive letter and a colon; the folder ("/" and
//                   "\" both separate) may not begin with a separator, hold a
//                   NUL, or have a "." or ".." component. Empty components are
//                   dropped; the empty folder is the backup folder itself.
//   BackupPathPlan  hands out the paths of one run so that no copy replaces
//                   another and no file stands where a folder must go: file
//                   names, folder names and the backup's own records
//                   ("manifest.json" and "<12 hex digits>.history.jsonl" at
//                   the top level) are kept apart. A file whose name is taken
//                   (by a record, an earlier copy, or a folder of this run) is
//                   written as "STEM (ID)EXT" ("report (0123456789ab).pdf"); a
//                   top-level folder named like a record is made as
//                   "STEM (ID)EXT" of the file being placed, so that file's
//                   copy goes there.
//   debug_list      the skipped names as one bracketed, quoted list.
//
// Thread-safety: pure functions; a BackupPathPlan is a plain value used by one
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::string_view kBackupManifestName = "manifest.json";
inline constexpr std::string_view kBackupHistorySuffix = ".history.jsonl";

struct BackupTarget {
  std::vector<std::string> folders;  // nested folder names, outermost first
  std::string name;

  friend bool operator==(const BackupTarget&, const BackupTarget&) = default;
};

// Returns the target, or the rejected value: the name when the name fails,
// else the folder text unchanged.
Result<BackupTarget, std::string> backup_target(std::string_view folder, std::string_view name);

// "STEM (ID)EXT": EXT is the name from its last "." on (none when the name has
// no "." after its first character), STEM the rest.
std::string renamed_for_backup(std::string_view name, std::string_view file_id);

// The name of the history copy of `file_id` at the top of the backup folder.
std::string backup_history_name(std::string_view file_id);

class BackupPathPlan {
 public:
  BackupPathPlan();

  // Notes the folders `file_id`'s copy will need. Call it for every entry of
  // the run before the first claim, so that no file takes a folder's path.
  void reserve_folders(const BackupTarget& target, std::string_view file_id);

  // Where to write `file_id`'s content: its folders (a top-level one named
  // like a record renamed as above) and the file name, target.name while it
  // is free, else renamed_for_backup. The path returned is taken for the rest
  // of the run. std::nullopt when both names are taken.
  std::optional<BackupTarget> claim(const BackupTarget& target, std::string_view file_id);

 private:
  std::vector<std::string> placed_folders(const BackupTarget& target,
                                          std::string_view file_id) const;
  bool taken(const std::vector<std::string>& folders, std::string_view name) const;
  static std::string path_key(const std::vector<std::string>& folders, std::string_view name);

  std::unordered_set<std::string> claimed_;  // files written, and the records
  std::unordered_set<std::string> folders_;  // every folder some copy needs
};

// ["a", "b \"c\""]: each name in double quotes, separated by ", ", with '"',
// '\' and control characters escaped by a backslash (\n, \r, \t, \0, other
// controls as \u{XX}).
std::string debug_list(const std::vector<std::string>& names);

}  // namespace tavilund
