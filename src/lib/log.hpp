// Diagnostics: single lines on standard error that begin with "[tavilund] ".
// Never pass a secret, a command argument or a result.
//
// Thread-safety: log_line may be called from any thread; each line is written
// with one call, so lines from different threads never interleave.
#pragma once

#include <string>
#include <string_view>

namespace tavilund {

// Writes "[tavilund] " + message + "\n". CR and LF inside the message become
// spaces, so every diagnostic stays one line.
void log_line(std::string_view message);

// The same line without writing it (for tests of exact diagnostic texts).
std::string format_log_line(std::string_view message);

}  // namespace tavilund
