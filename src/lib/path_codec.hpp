// The record reader's codec for local paths: a JSON string read as the path of
// those bytes, written as path_to_text gives it (lib/path_text.hpp).
//
// Thread-safety: the codec is immutable; share it freely.
#pragma once

#include <filesystem>

#include "lib/json_reader.hpp"

namespace tavilund {

json::StringParsedCodec<std::filesystem::path> path_codec();

}  // namespace tavilund
