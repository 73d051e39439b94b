// Self-update of the desktop program: the check against the configured
// endpoint, the download of this platform's package and its installation.
//
//   check_for_update     fetches the release manifest (at most 1 MiB) and
//                        answers the offer, if any (platform/update_manifest.hpp)
//   download_and_install checks that the program can be replaced by this user,
//                        downloads the package (https only, at most
//                        max_package_bytes) with Started / Progress / Finished
//                        events, verifies its minisign signature over the
//                        complete bytes against the configured key, and then
//                        replaces the installed program atomically
//   install_package      the last step on its own: the program is replaced
//                        through lib/atomic_write.hpp (a fresh temporary file
//                        in the program's folder, not executable until its
//                        bytes are flushed, renamed over the program; the
//                        temporary file removed after any failure)
//
// A program the user cannot replace (installed by the system's package
// manager, in a folder only root may write) is never touched; the error says
// to update through the package manager.
//
// Thread-safety: the functions block (network, disk) and may run on any
// thread; the event callbacks are called on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/bytes.hpp"
#include "lib/result.hpp"
#include "platform/update_manifest.hpp"
#include "platform/web_request.hpp"

namespace tavilund {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the release manifest's address (the first is used)
  std::string pubkey;                  // Base64 of the minisign public-key file
  std::string current_version;         // the running program's version
  std::string platform = std::string(kUpdatePlatform);
  // The file replaced by an install; empty: the running executable.
  std::filesystem::path install_target;
  std::uint64_t max_manifest_bytes = std::uint64_t{1024} * 1024;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
  UrlPolicy url_policy;  // tests only: loopback http
};

// The download's progress, as the page receives it.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// "Cannot install the update: …" text for a program the user cannot replace.
extern const char* const kPackageManagedText;

// The offer, none when the release is not newer, or one error text.
Result<std::optional<UpdateOffer>, std::string> check_for_update(const UpdaterSettings& settings);

// Ok once the new program is in place; otherwise one error text and the
// installed program is unchanged.
Status<std::string> download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                                         const DownloadEvents& events);

// The file an install replaces: settings.install_target, or the running
// executable. Fails when it cannot be resolved.
Result<std::filesystem::path, std::string> resolve_install_target(const UpdaterSettings& settings);

// Ok when this user can replace `target` (a regular file whose folder we can
// create files in); kPackageManagedText when not; another text when the
// target is missing or not a regular file. Leaves nothing behind.
Status<std::string> check_install_target(const std::filesystem::path& target);

// Replaces `target` with `package` (already verified). Returns ok, or the text
// of the step that failed; no temporary file remains.
Status<std::string> install_package(const std::filesystem::path& target, ByteView package);

}  // namespace tavilund
