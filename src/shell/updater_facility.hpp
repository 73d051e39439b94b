// The updater facility of the page:
//
//   plugin:updater|check                 null, or {version, currentVersion,
//                                        date, body} of the newer release
//   plugin:updater|download_and_install  downloads the offer of the last check
//                                        (checking first when there was none),
//                                        verifies and installs it; null. The
//                                        progress goes out as the event
//                                        "tavilund://update-download":
//                                        {event: "Started", data: {contentLength}},
//                                        {event: "Progress", data: {chunkLength}},
//                                        {event: "Finished"}
//
// Both run on a task of `runtime`, never on the caller's thread. One download
// runs at a time; a second answers "an update is already being installed".
//
// Thread-safety: register before calls arrive; `events` and `runtime` must
// outlive the table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/event_sink.hpp"
#include "lib/task_runtime.hpp"
#include "shell/bridge.hpp"

namespace tavilund {

inline constexpr std::string_view kUpdateDownloadEvent = "tavilund://update-download";

// What the facility needs of the application's configuration.
struct UpdaterFacilityConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;           // Base64 of the minisign public-key file
  std::string current_version;  // the running program's version
};

// `settings` is asked once, on the first call (the configuration may not be
// at hand yet when the table is filled).
void register_updater_facility(FacilityTable& table,
                               std::function<UpdaterFacilityConfig()> settings, EventSink& events,
                               TaskRuntime& runtime);

}  // namespace tavilund
