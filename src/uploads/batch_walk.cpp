/*
 * Lists folders one at a time and flattens them into file paths, with a Walk object carrying the
 * results from one listing to the next. Both entry points build a Walk and call run once on it;
 * they differ in OnError, which decides whether a failed listing ends the walk or is recorded
 * beside the files found. Each folder passes through list_on_pool, and the kind that
 * list_directory (or another lister) gives an entry decides whether run keeps, descends into or
 * drops it.
 */
#include "uploads/batch_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "lib/log.hpp"
#include "lib/task_runtime.hpp"
#include "lib/utf8.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

bool hidden(const std::string& text) { return !text.empty() && text.front() == '.'; }

bool skipped_file(const std::string& text) {
  return hidden(text) || text == "Thumbs.db" || text == "desktop.ini";
}

// Folds two failures into one shape: a pool job that could not run comes back as a listing with an
// error and no entries, so run has a single error path.
DirListing list_on_pool(const DirLister& list, const std::filesystem::path& folder) {
  auto listed = run_blocking([&] { return list(folder); });
  if (!listed.ok()) {
    DirListing failed;
    failed.error = std::move(listed).error();
    return failed;
  }
  return std::move(listed).value();
}

// What the walk does with one listing.
enum class OnError { Fail, Report };

// Initialised by position at both call sites, so the field order matters. The lister is held by
// reference and must outlive the Walk.
struct Walk {
  const DirLister& list;
  bool recursive;
  OnError on_error;
  std::vector<std::filesystem::path> files;
  std::vector<BatchEntryOutcome> unlisted;

  // Returns the error that ends the walk (OnError::Fail only).
  std::optional<IoError> run(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> stack{root};
    while (!stack.empty()) {
      // Moved out before pop_back destroys the element. Taking the last one makes the walk depth
      // first: with sub-folders a and b listed in that order, b and everything below it comes
      // before a.
      const std::filesystem::path folder = std::move(stack.back());
      stack.pop_back();
      DirListing listing = list_on_pool(list, folder);
      // Tested before the entries, so a failing walk uses nothing of a partial listing; in Report
      // mode the entries are taken first and the error is handled after the loop.
      if (listing.error && on_error == OnError::Fail) return std::move(listing.error);
      for (DirEntry& e : listing.entries) {
        const std::string text = utf8::lossy(e.name.native());
        switch (e.kind) {
          case DirEntry::Kind::Symlink:
            break;
          case DirEntry::Kind::Unreadable:
            if (on_error == OnError::Fail) {
              // EIO stands in when a lister marks an entry Unreadable without saying why.
              return e.error ? std::move(*e.error) : IoError::from_errno(EIO);
            }
            break;
          case DirEntry::Kind::Directory:
            if (recursive && !hidden(text)) stack.push_back(folder / e.name);
            break;
          case DirEntry::Kind::Other:
            if (!skipped_file(text)) files.push_back(folder / e.name);
            break;
        }
      }
      if (listing.error) {
        // Not silent: the member learns which folder was left out and why.
        log_line("Batch upload: a folder could not be listed: " + listing.error->description);
        unlisted.push_back(BatchEntryOutcome::failed(
            upload_name_of(folder), unreadable_source_reason(listing.error->description)));
      }
    }
    return std::nullopt;
  }
};

DirEntry::Kind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return DirEntry::Kind::Symlink;
  if (S_ISDIR(mode)) return DirEntry::Kind::Directory;
  return DirEntry::Kind::Other;
}

}  // namespace

DirListing list_directory(const std::filesystem::path& folder) {
  DirListing out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    out.error = IoError::from_errno(errno);
    return out;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every pass because a call made for the previous entry may have left a value in
    // it.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno != 0) out.error = IoError::from_errno(errno);
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::filesystem::path(std::string(name));
    switch (d->d_type) {
      case DT_DIR:
        e.kind = DirEntry::Kind::Directory;
        break;
      case DT_LNK:
        e.kind = DirEntry::Kind::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        // Resolved against the open directory, so the bare entry name is enough. Without
        // AT_SYMLINK_NOFOLLOW a link would report its target's kind and be walked or uploaded.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          e.kind = DirEntry::Kind::Unreadable;
          e.error = IoError::from_errno(errno);
        } else {
          e.kind = kind_of_mode(st.st_mode);
        }
        break;
      }
      default:
        e.kind = DirEntry::Kind::Other;
        break;
    }
    out.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

Result<std::vector<std::filesystem::path>, IoError> walk_upload_folder(
    const std::filesystem::path& folder, bool recursive, const DirLister& list) {
  Walk walk{list, recursive, OnError::Fail, {}, {}};
  if (auto failed = walk.run(folder)) return err(std::move(*failed));
  return std::move(walk.files);
}

CollectedPaths collect_batch_paths(const std::vector<std::filesystem::path>& given,
                                   const DirLister& list) {
  CollectedPaths out;
  for (const auto& path : given) {
    auto is_folder = run_blocking([&] {
      std::error_code ec;
      return std::filesystem::is_directory(std::filesystem::status(path, ec));
    });
    // A path whose status cannot be read, such as a missing one, counts as no folder and stays in
    // the list as a file.
    if (!is_folder.ok() || !*is_folder) {
      out.files.push_back(path);
      continue;
    }
    Walk walk{list, true, OnError::Report, {}, {}};
    (void)walk.run(path);
    for (auto& f : walk.files) out.files.push_back(std::move(f));
    for (auto& u : walk.unlisted) out.unlisted.push_back(std::move(u));
  }
  return out;
}

}  // namespace tavilund
