/*
 * Resolves per-user folders from the environment, with the passwd database as the last resort.
 * Both XDG lookups share xdg_folder, which falls back on profile_folder and that on passwd_home;
 * an empty optional passes up when no step gives a path.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavilund {
namespace {

std::optional<std::filesystem::path> passwd_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  std::vector<char> buffer(size);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0) return {};
  // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return {};
  // pw_dir points into `buffer`, so the path is copied out before the buffer goes.
  return std::filesystem::path(found->pw_dir);
}

// $`variable` when it is an absolute path, else the profile folder joined
// with `fallback`.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  // With XDG_CONFIG_HOME=cfg and HOME=/home/u this test fails, and the result is /home/u/.config.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  auto profile = profile_folder();
  if (!profile) return {};
  return *profile / fallback;
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return passwd_home();
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace tavilund
