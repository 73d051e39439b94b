// The walks that turn a batch upload's local paths into a flat list of files.
//
//   walk_upload_folder    upload_folder: the chosen folder, depth first with a
//                         stack (sibling folders in reverse listing order,
//                         each folder's files before those of its sub-folders).
//                         Any folder or entry that cannot be read fails the
//                         whole walk with its IoError.
//   collect_batch_paths   upload_files_batch: each given path in order; a
//                         folder (links followed for the given path itself) is
//                         walked the same way, always recursively; anything
//                         else is passed on unchanged for its task to read. A
//                         folder that cannot be listed (or stops part-way)
//                         becomes a "failed" outcome named after it, with a
//                         log line; entries listed before the failure stay.
//
// Both skip links found inside folders, folders whose name begins with ".",
// and files whose name begins with "." or is exactly "Thumbs.db" or
// "desktop.ini" (byte for byte). A chosen folder itself is walked whatever
// its name. Every listing runs as one job on the blocking pool.
//
// The folder listing is a seam (DirLister): list_directory reads the real
// file system in the order the operating system returns entries.
//
// Thread-safety: functions without state; a DirLister must allow being called
// from a blocking-pool thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {

struct DirEntry {
  enum class Kind { Directory, Symlink, Other, Unreadable };
  std::filesystem::path name;  // the entry's own name (one component)
  Kind kind = Kind::Other;
  std::optional<IoError> error;  // why the kind could not be read (Unreadable)
};

struct DirListing {
  std::vector<DirEntry> entries;  // in listing order
  std::optional<IoError> error;   // set when listing failed (at the start or part-way)
};

using DirLister = std::function<DirListing(const std::filesystem::path& folder)>;

// The entries of `folder` ("." and ".." left out), with their kind from the
// directory entry itself or, when it gives none, from lstat.
DirListing list_directory(const std::filesystem::path& folder);

// Returns the files in walk order, or the IoError of the first folder or
// entry that could not be read ("Not a directory (os error 20)" for a chosen
// path that is a file).
Result<std::vector<std::filesystem::path>, IoError> walk_upload_folder(
    const std::filesystem::path& folder, bool recursive, const DirLister& list = list_directory);

struct CollectedPaths {
  std::vector<std::filesystem::path> files;
  std::vector<BatchEntryOutcome> unlisted;  // "failed", one per folder that could not be listed
};

CollectedPaths collect_batch_paths(const std::vector<std::filesystem::path>& given,
                                   const DirLister& list = list_directory);

}  // namespace tavilund
