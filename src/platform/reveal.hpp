// Showing a file in the desktop's file manager, selected in its folder.
//
// First the file manager's D-Bus interface on the session bus:
// org.freedesktop.FileManager1.ShowItems with the file's URI. When no file
// manager answers there (no bus, no such service, an error reply), the
// file's parent folder is opened through the desktop's launcher ("xdg-open",
// found on PATH) with the folder as its one argument, started directly
// (never through a shell) and waited for. The file itself is never opened or
// run, and neither the file nor its folder has to exist.
//
// Thread-safety: may be called from any thread; it blocks until the file
// manager has taken the request or the launcher has ended.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tavilund {

// The launcher program the fallback starts.
inline constexpr std::string_view kFolderLauncher = "xdg-open";

// Shows `path`. Returns ok once the file manager took the request or the
// launcher ended (whatever its exit status); otherwise one text: "nul byte
// found in provided data" for a path with a NUL (nothing is started),
// "program not found" when neither a file manager nor the launcher is there,
// or the system's reason why the launcher could not be started.
Status<std::string> reveal_file(std::string_view path);

}  // namespace tavilund
