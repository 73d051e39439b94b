// The constants the build generates from dist/ and config/ (the asset table,
// the script hashes, the configuration document and the window icon). Only
// the application executables link them; the library and its tests do not.
#pragma once

#include <span>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"

namespace tavilund {

std::span<const AssetEntry> embedded_assets();
ScriptHashes embedded_script_hashes();
std::string_view embedded_app_config();
WindowIcon embedded_window_icon();
// True when the web UI was built with a crash-report address.
bool embedded_crash_reports_built_in();

}  // namespace tavilund
