#include "telemetry/crash_handler.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>

#include "platform/known_folders.hpp"

namespace tavilund {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs, prepared at install time: it allocates nothing.
struct HandlerState {
  std::array<char, 4096> path{};
  std::array<char, 256> release{};
  volatile sig_atomic_t writing = 0;
  bool exception_written = false;
};
HandlerState g_state;

void put(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void put_unsigned(int fd, unsigned long value, unsigned base) {
  char buffer[32];
  char* p = buffer + sizeof buffer;
  *--p = '\0';
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  put(fd, p);
}

// Writes the report: the header, the release, "exception TYPE" or
// "signal N", and the frames.
void write_report(int signal_number, const char* exception_type) {
  const int fd = ::open(g_state.path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  put(fd, "tavilund-crash 1\nrelease ");
  put(fd, g_state.release.data());
  put(fd, "\n");
  if (exception_type != nullptr) {
    put(fd, "exception ");
    put(fd, exception_type);
  } else {
    put(fd, "signal ");
    put_unsigned(fd, static_cast<unsigned long>(signal_number), 10);
  }
  put(fd, "\n");
  void* frames[kCrashReportMaxFrames];
  const int count = ::backtrace(frames, static_cast<int>(kCrashReportMaxFrames));
  for (int i = 0; i < count; ++i) {
    put(fd, "frame 0x");
    put_unsigned(fd, reinterpret_cast<unsigned long>(frames[i]), 16);
    put(fd, "\n");
  }
  ::fsync(fd);
  ::close(fd);
}

void on_fatal_signal(int signal_number) {
  // Only the first crash is written (an exception's abort comes right after its report).
  if (g_state.writing == 0 && !g_state.exception_written) {
    g_state.writing = 1;
    write_report(signal_number, nullptr);
  }
  // Die the way the signal would have killed us.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::terminate_handler g_previous_terminate = nullptr;

// Only names made of identifier characters: a type name carries no data.
bool plain_type_name(const char* name) {
  if (name == nullptr || *name == '\0' || std::strlen(name) > 200) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

[[noreturn]] void on_terminate() {
  if (g_state.writing == 0) {
    g_state.writing = 1;
    const std::type_info* type = abi::__cxa_current_exception_type();
    const char* name = type != nullptr ? type->name() : nullptr;
    write_report(SIGABRT, plain_type_name(name) ? name : "unknown");
    g_state.exception_written = true;
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::filesystem::path pending_crash_report_path() {
  auto roaming = roaming_app_data_folder();
  if (!roaming) return {};
  return *roaming / "tavilund" / "pending-crash.txt";
}

bool install_crash_handlers(const std::filesystem::path& pending_file, const std::string& release) {
  const std::string path = pending_file.string();
  if (path.empty() || path.size() >= g_state.path.size() ||
      release.size() >= g_state.release.size() || release.find('\n') != std::string::npos) {
    return false;
  }
  std::memcpy(g_state.path.data(), path.c_str(), path.size() + 1);
  std::memcpy(g_state.release.data(), release.c_str(), release.size() + 1);

  // backtrace() loads its unwinder on first use, which is not safe inside a
  // signal handler: do that now.
  void* prime[1];
  ::backtrace(prime, 1);

  // An alternate stack, so a stack overflow can still be reported. Kept for
  // the life of the process.
  static std::array<char, std::size_t{64} * 1024> alternate_stack;
  stack_t ss{};
  ss.ss_sp = alternate_stack.data();
  ss.ss_size = alternate_stack.size();
  ::sigaltstack(&ss, nullptr);

  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_ONSTACK | SA_RESETHAND);
  for (int s : kSignals) {
    if (::sigaction(s, &action, nullptr) != 0) return false;
  }
  g_previous_terminate = std::set_terminate(&on_terminate);
  return true;
}

}  // namespace tavilund
