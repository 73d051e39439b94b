// Local paths shown as text: the platform's path bytes read as UTF-8, with
// every maximal ill-formed subpart replaced by U+FFFD (lib/utf8.hpp).
//
// Thread-safety: pure functions.
#pragma once

#include <filesystem>
#include <string>

namespace tavilund {

// The path's native form as text. Cannot fail.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace tavilund
