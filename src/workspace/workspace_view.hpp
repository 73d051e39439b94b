// WorkspaceView: what the lock and local-copy operations (checkout, check-in,
// cancelling, breaking locks, modification checks, viewing copies) use of the
// connected workspace: the SessionView of the manifest layer plus the local
// workspace folder and the lock defaults. A command builds it from the
// WorkspaceSession while it holds the AppState read lock.
//
// Thread-safety: a bundle of references and plain values; it must not outlive
// the read lock under which it was made. Any number of views of one session
// may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <filesystem>

#include "manifest/session_view.hpp"

namespace tavilund {

struct WorkspaceView {
  SessionView session;
  // Working copies, ".checksums" and ".readonly" live here.
  const std::filesystem::path& workspace_dir;
  // Hours of every timed lock that checkout takes (not bounded here).
  std::int64_t default_ttl_hours = 0;
  // The lock kind of a checkout that names none.
  bool default_lock_indefinite = false;
};

}  // namespace tavilund
