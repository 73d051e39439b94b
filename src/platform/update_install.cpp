/*
 * Checks what can fail cheaply before the download: the key, the signature's Base64 and whether a
 * file can be made beside the target. The package is then held whole in memory, so its signature
 * is checked before install_package writes it out. The UpdateOffer from check_for_update is what a
 * caller hands to download_and_install. install_package verifies nothing itself, so a direct
 * caller must have done so.
 */
#include "platform/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "crypto/minisign.hpp"
#include "lib/atomic_write.hpp"
#include "lib/errors.hpp"
#include "lib/unique_fd.hpp"

namespace tavilund {

const char* const kPackageManagedText =
    "Cannot install the update: this copy of Tavilund cannot be replaced by your user account. "
    "A copy installed by the system's package manager is updated through the package manager.";

namespace {

std::string os_text(int code) { return display(IoError::from_errno(code)); }

// A fresh temporary file beside `target`, created exclusively with mode 0600.
Result<std::pair<UniqueFd, std::filesystem::path>, int> make_temp_beside(
    const std::filesystem::path& target) {
  // mkostemp replaces the X's in this buffer, so afterwards `pattern` holds the real name. The
  // file stays on disk until the caller unlinks it.
  std::string pattern = (target.parent_path() / ".tavilund-update-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return err(errno);
  return std::pair<UniqueFd, std::filesystem::path>(UniqueFd(fd), std::filesystem::path(pattern));
}

}  // namespace

Result<std::filesystem::path, std::string> resolve_install_target(const UpdaterSettings& settings) {
  if (!settings.install_target.empty()) return settings.install_target;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(std::string("Cannot install the update: the running program was not found"));
  return self;
}

namespace {

// Why no file could be made beside the program: a folder the user may not
// write means a copy the package manager installed.
std::string temp_failure_text(int code) {
  // These three codes mean the folder refuses new files. Others, such as ENOSPC for a full disk,
  // keep the system's own reason.
  if (code == EACCES || code == EPERM || code == EROFS) return std::string(kPackageManagedText);
  return "Cannot install the update: " + os_text(code);
}

}  // namespace

Status<std::string> check_install_target(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return err(std::string("Cannot install the update: the installed program was not found"));
  }
  // Replacing by rename needs write access to the folder, not to the program file. Making a real
  // file tests that directly, read-only mounts included.
  auto temp = make_temp_beside(target);
  if (!temp.ok()) return err(temp_failure_text(temp.error()));
  ::unlink(temp->second.c_str());
  return kOk;
}

Status<std::string> install_package(const std::filesystem::path& target, ByteView package) {
  struct stat st {};
  mode_t mode = 0755;
  // Keeps the old permission bits and adds execute for all; a missing target gets 0755. Example:
  // 04640 becomes 04751 here, and the next line drops setuid to leave 0751.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  mode &= static_cast<mode_t>(~static_cast<mode_t>(S_ISUID | S_ISGID));

  // Executable only once its bytes are on disk; they were verified before.
  auto written = write_file_atomic_here(target, package, mode);
  if (written.ok()) return kOk;
  // A folder this user may not write is a copy the package manager installed.
  auto probe = make_temp_beside(target);
  // This second try only picks the message. If a file can be made here, the folder is not the
  // cause and the write's own error is reported.
  if (!probe.ok()) return err(temp_failure_text(probe.error()));
  ::unlink(probe->second.c_str());
  return err("Cannot install the update: " + display(written.error()));
}

Result<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return err(std::string("no update endpoint is configured"));
  WebGetOptions options;
  options.max_bytes = settings.max_manifest_bytes;
  options.timeout = std::chrono::seconds(30);
  options.policy = settings.url_policy;
  auto body = web_get(settings.endpoints.front(), options);
  if (!body.ok()) return err("Could not fetch the release manifest: " + body.error());
  TAVI_TRY(auto manifest, parse_release_manifest(to_string(*body)));
  return choose_update(manifest, settings.current_version, settings.platform);
}

Status<std::string> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                         const DownloadEvents& events) {
  auto key = parse_minisign_key_config(settings.pubkey);
  if (!key.ok()) return err(display(key.error()));
  const auto signature = decode_standard_base64(offer.signature);
  if (!signature) return err(display(MinisignFailure::MalformedSignature));
  TAVI_TRY(auto target, resolve_install_target(settings));
  TAVI_TRY_VOID(check_install_target(target));

  WebGetOptions options;
  options.max_bytes = settings.max_package_bytes;
  // At the default limit of 512 MiB, thirty minutes needs about 0.3 MB per second.
  options.timeout = std::chrono::minutes(30);
  options.policy = settings.url_policy;
  options.on_start = events.started;
  options.on_chunk = events.progress;
  auto package = web_get(offer.url, options);
  if (!package.ok()) return err("Could not download the update: " + package.error());
  // Sent before verification, so a listener must not take it to mean that the update is valid or
  // installed.
  if (events.finished) events.finished();

  auto verified = verify_minisign(*key, *signature, *package);
  if (!verified.ok()) return err(display(verified.error()));
  return install_package(target, *package);
}

}  // namespace tavilund
