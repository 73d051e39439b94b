// AppContext: everything the shell is handed once at start-up, assembled from
// the constants compiled into the program: the configuration, the asset table
// with its script hashes, the 256×256 window icon, the resolved capability
// grant and the base security policy of served pages.
//
// Thread-safety: immutable once built; owned by the shell for the life of the
// process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/capabilities.hpp"

namespace tavilund {

inline constexpr int kWindowIconSize = 256;

struct WindowIcon {
  const std::uint8_t* rgba = nullptr;  // kWindowIconSize² pixels, 4 bytes each, not copied
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  std::shared_ptr<const AssetTable> assets;
  WindowIcon icon;
  Grant grant;
  // The configured policy; with the crash-report ingest sources in connect-src
  // only when the web UI was built with a crash-report address.
  std::string policy;
};

// Assembles the context. Fails (with the reason) only when the compiled-in
// configuration is broken, which the build already rules out.
Result<AppContext, std::string> build_app_context(std::string_view config_json,
                                                  std::shared_ptr<const AssetTable> assets,
                                                  WindowIcon icon, bool crash_reports_built_in);

}  // namespace tavilund
