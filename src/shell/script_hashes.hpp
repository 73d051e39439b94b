// The script hashes of a web UI build: one "'sha256-…'" source for every
// script file (extension ".js"), in file-name order (by key), and for every
// HTML page the hashes of its non-empty inline scripts (script elements
// without a src attribute), in document order.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace tavilund {

// One built file: its key ("/assets/index-1a2b3c4d.js") and its exact bytes.
using BuiltFile = std::pair<std::string, std::string>;

ScriptHashes collect_script_hashes(std::vector<BuiltFile> files);

// The bodies of the page's non-empty inline scripts.
std::vector<std::string> inline_scripts(const std::string& html);

}  // namespace tavilund
