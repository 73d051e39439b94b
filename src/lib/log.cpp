/*
 * Builds the whole line in memory, then writes it to standard error. The loop carries on after a
 * signal or a partial write; on another failure it drops the rest without telling the caller.
 */
#include "lib/log.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavilund {

std::string format_log_line(std::string_view message) {
  std::string line = "[tavilund] ";
  line.reserve(line.size() + message.size() + 1);
  for (char c : message) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  line.push_back('\n');
  return line;
}

void log_line(std::string_view message) {
  const std::string line = format_log_line(message);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace tavilund
