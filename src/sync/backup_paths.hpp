// Where each manifest entry lands inside a backup folder.
//
//   backup_target   checks an entry's folder and name before either becomes a
//                   local path: the name passes validate_file_name; neither may
//                   begin with a drive letter and a colon; the folder ("/" and
//                   "\" both separate) may not begin with a separator, hold a
//                   NUL, or have a "." or ".." component. Empty components are
//                   dropped; the empty folder is the backup folder itself.
//   BackupPathPlan  hands out the file names of one run so that no copy
//                   replaces another: "manifest.json" and the history copies
//                   ("<12 hex digits>.history.jsonl") at the top level are
//                   never given to an entry, and of two entries with the same
//                   folder and name the later one is renamed. A renamed entry
//                   is written as "STEM (ID)EXT" ("report (0123456789ab).pdf").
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

  // The file name to write `file_id`'s content under in target.folders:
  // target.name while it is free, else renamed_for_backup; the name returned
  // is taken for the rest of the run. std::nullopt when both are taken.
  std::optional<std::string> claim(const BackupTarget& target, std::string_view file_id);

 private:
  bool taken(const std::vector<std::string>& folders, std::string_view name) const;
  static std::string path_key(const std::vector<std::string>& folders, std::string_view name);

  std::unordered_set<std::string> claimed_;
};

// ["a", "b \"c\""]: each name in double quotes, separated by ", ", with '"',
// '\' and control characters escaped by a backslash (\n, \r, \t, \0, other
// controls as \u{XX}).
std::string debug_list(const std::vector<std::string>& names);

}  // namespace tavilund
