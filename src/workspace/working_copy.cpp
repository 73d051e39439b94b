#include "workspace/working_copy.hpp"

#include <fmt/format.h>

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

}  // namespace tavilund
