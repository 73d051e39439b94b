#include "workspace/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "lib/task_runtime.hpp"

namespace tavilund {
namespace {

// Creates `folder` and its missing parents, each one it creates with exactly
// 0700 (the umask only ever removes bits; chmod makes it exact).
Status<IoError> make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return kOk;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kOk;
    return err(IoError::from_errno(ENOTDIR));
  }
  if (errno != ENOENT) return err(IoError::from_errno(errno));
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) TAVI_TRY_VOID(make_private_folders(parent));
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
    if (errno == EEXIST) return kOk;  // made meanwhile by someone else
    return err(IoError::from_errno(errno));
  }
  if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return err(IoError::from_errno(errno));
  return kOk;
}

}  // namespace

Status<IoError> make_folder(const std::filesystem::path& folder) {
  return run_blocking([&] { return make_private_folders(folder); });
}

}  // namespace tavilund
