#include "workspace/working_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "lib/task_runtime.hpp"
#include "lib/utf8.hpp"
#include "manifest/file_names.hpp"
#include "workspace/checksum_records.hpp"

namespace tavilund {

AppResult<std::filesystem::path> working_copy_path(const std::filesystem::path& workspace_dir,
                                                   std::string_view name) {
  TAVI_TRY(const std::string checked, check_local_name(name));
  return workspace_dir / checked;
}

std::string name_in_use_text(std::string_view name) {
  return fmt::format(
      "Another checked-out file already uses the name '{}'. Check it in or discard it first.",
      name);
}

Result<std::optional<std::string>, IoError> other_holder_of_name(
    const std::filesystem::path& workspace_dir, const Manifest& manifest, std::string_view file_id,
    std::string_view name) {
  TAVI_TRY(const auto ids, list_checksum_record_ids(workspace_dir));
  std::optional<std::string> holder;
  for (const auto& id : ids) {
    if (id == file_id) continue;
    const auto it = manifest.files.find(id);
    if (it != manifest.files.end() && it->second.name == name) {
      // The smallest identifier, so that the answer does not depend on the
      // order of the folder listing.
      if (!holder || id < *holder) holder = id;
    }
  }
  return holder;
}

std::string local_edits_text(std::string_view name) {
  return fmt::format(
      "Your copy of '{}' has edits that were never checked in. Checking it out again would "
      "replace them.",
      name);
}

CopyEdits edits_in_copy(const std::filesystem::path& workspace_dir, std::string_view file_id,
                        const std::filesystem::path& copy, std::string_view listed) {
  const auto record = load_checksum_record(workspace_dir, file_id);
  if (!record) return CopyEdits::None;
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0) return CopyEdits::None;
  auto hash = hash_local_file(copy);
  if (hash.ok() && (*hash == *record || *hash == listed)) return CopyEdits::None;
  return *record == listed ? CopyEdits::OnListed : CopyEdits::OnOlder;
}

namespace {

// "STEM" + tag + "EXT" within the file system's name limit: a stem too long
// for it is cut on a character boundary, the tag and the extension stay.
// When the extension alone leaves no room, the whole name is cut instead.
std::string kept_name(const std::string& stem, const std::string& ext, const std::string& tag) {
  constexpr std::size_t kLimit = NAME_MAX;
  if (stem.size() + tag.size() + ext.size() <= kLimit) return stem + tag + ext;
  if (tag.size() + ext.size() < kLimit) {
    return stem.substr(0, utf8::prefix_length(stem, kLimit - tag.size() - ext.size())) + tag + ext;
  }
  const std::string name = stem + ext;
  return name.substr(0, utf8::prefix_length(name, kLimit - tag.size())) + tag;
}

}  // namespace

Result<std::filesystem::path, IoError> keep_copy_beside(const std::filesystem::path& copy) {
  const std::string stem = copy.stem().native();
  const std::string ext = copy.extension().native();
  return run_blocking([&]() -> Result<std::filesystem::path, IoError> {
    for (int n = 1;; ++n) {
      const std::string tag = n == 1 ? " (my edits)" : fmt::format(" (my edits {})", n);
      const std::filesystem::path kept = copy.parent_path() / kept_name(stem, ext, tag);
      // RENAME_NOREPLACE: a name taken meanwhile is never written over.
      if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
        return kept;
      }
      if (errno != EEXIST || n == 1000) return err(IoError::from_errno(errno));
    }
  });
}

}  // namespace tavilund
