/*
 * Replaces a file by way of a temporary one, and creates chains of folders. The order of steps in
 * replace_file_contents matters: mode and bytes are complete and flushed before the rename makes
 * them visible under the target's name. The target's folder must exist beforehand, which
 * create_folders can see to.
 */
#include "platform/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <sodium.h>

#include <array>
#include <cstdint>

#include "lib/hex.hpp"
#include "lib/unique_fd.hpp"

namespace tavilund {
namespace {

std::string random_suffix() {
  std::array<std::uint8_t, 8> raw{};
  randombytes_buf(raw.data(), raw.size());
  return to_hex(raw);
}

}  // namespace

Status<IoError> replace_file_contents(const std::filesystem::path& target, std::string_view data,
                                      mode_t mode) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Kept in the target's folder because rename works only within one file system.
  const std::filesystem::path temp =
      folder / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
  UniqueFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (fd.get() < 0) return err(IoError::from_errno(errno));
  // errno is passed in as `code`, read before close and unlink can change it.
  auto fail = [&](int code) -> Status<IoError> {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return err(IoError::from_errno(code));
  };
  // open's mode is cut by the umask: 0660 under 022 becomes 0640, and this restores 0660.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may be partial: if 60 of 100 bytes are taken, the next round offers the other 40.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // release gives up ownership first, so that the destructor does not close the descriptor again.
  if (::close(fd.release()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return err(IoError::from_errno(code));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return err(IoError::from_errno(code));
  }
  // Flushing the file does not cover its new name; that is recorded in the folder.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());  // best effort: the rename has happened
  return kOk;
}

Status<IoError> create_folders(const std::filesystem::path& folder, mode_t mode) {
  if (folder.empty()) return kOk;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kOk;
    return err(IoError::from_errno(ENOTDIR));
  }
  const std::filesystem::path parent = folder.parent_path();
  // The recursion ends at an existing folder, at the empty parent of a relative "a", or at "/",
  // which is its own parent.
  if (!parent.empty() && parent != folder) TAVI_TRY_VOID(create_folders(parent, mode));
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
    return err(IoError::from_errno(errno));
  }
  return kOk;
}

}  // namespace tavilund
