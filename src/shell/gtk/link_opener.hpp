// Opening links outside the application: the shell facility's open command,
// the start-up script's target="_blank" clicks and links the view would
// otherwise follow off the application's origin. Only addresses that pass
// check_openable_link (shell/link_policy.hpp) go to the desktop's URI
// launcher (GIO's default handler for the scheme), which starts the handler
// with the address as one argument; no shell is involved.
//
//   plugin:shell|open  {path: url}: null, or the refusal / launcher error
//
// Thread-safety: main thread only.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "shell/bridge.hpp"

namespace tavilund {

// Checks and launches `url`. Ok once the handler was started.
Status<std::string> open_link(std::string_view url);

void register_link_facility(FacilityTable& table);

}  // namespace tavilund
