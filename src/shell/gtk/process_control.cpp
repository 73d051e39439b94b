#include "shell/gtk/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "lib/log.hpp"

namespace tavilund {
namespace {

// The running program's path. When the file was replaced while it runs (an
// update installs by renaming over it), the kernel shows the old inode as
// "<path> (deleted)": the path is still the program to start.
std::string program_path() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// The arguments this process was started with, as the kernel keeps them.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    const std::size_t stop = end == std::string::npos ? raw.size() : end;
    args.emplace_back(raw.substr(start, stop - start));
    start = stop + 1;
  }
  return args;
}

}  // namespace

void ProcessControl::request_exit(int status) {
  status_ = status;
  if (before_exit_) before_exit_();
  gtk_main_quit();
}

Status<std::string> ProcessControl::restart() {
  const std::string program = program_path();
  std::vector<std::string> args = own_arguments();
  if (program.empty() || args.empty()) {
    return err(std::string("cannot restart: the program's path is unknown"));
  }
  if (before_exit_) before_exit_();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return err(std::string("cannot restart: ") + std::strerror(errno));
}

void register_process_facility(FacilityTable& table, ProcessControl& control) {
  table.add("plugin:process|restart", [&control](const nlohmann::json&, const Responder& respond) {
    auto restarted = control.restart();
    respond(err(std::move(restarted).error()));
  });
}

}  // namespace tavilund
