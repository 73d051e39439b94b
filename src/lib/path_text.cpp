/*
 * Passes the path's native bytes to utf8::lossy() without normalizing the path.
 */
#include "lib/path_text.hpp"

#include "lib/utf8.hpp"

namespace tavilund {

std::string path_to_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace tavilund
