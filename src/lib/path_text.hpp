// Local paths shown as text: the platform's path bytes read as UTF-8, with
// every invalid sequence replaced by U+FFFD (each maximal invalid subpart
// becomes one replacement character, as the common lossy decoders do).
//
// Thread-safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavilund {

// `bytes` unchanged when they are valid UTF-8; otherwise with each maximal
// invalid subpart replaced by U+FFFD. Cannot fail.
std::string lossy_utf8(std::string_view bytes);

// The path's native form as text (lossy_utf8 of its bytes). Cannot fail.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace tavilund
