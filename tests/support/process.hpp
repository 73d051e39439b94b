// Child processes for test fixtures: spawned from an argv and environment
// without a shell, killed by their process id, waited for with a timeout.
// Children inherit no descriptor of ours but the three standard ones, and
// start with default signal handling.
//
// Thread-safety: spawn() and run_process() may be called from any thread. A
// ChildProcess belongs to one owner; guard it with a mutex to share it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.hpp"

namespace tavilund::testing {

struct SpawnOptions {
  // argv[0] is a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Added to (or replacing entries of) the environment of this process.
  std::vector<std::pair<std::string, std::string>> env;
  bool pipe_stdin = false;    // else the child reads /dev/null
  bool pipe_stdout = false;   // else stdout goes where stderr goes
  bool merge_stderr = false;  // stderr goes where stdout goes (the pipe, when piped)
  // When set, the output not piped is appended to this file; otherwise it
  // goes to /dev/null.
  std::string log_path;
};

// The full path of an executable: `name` itself when it contains a '/',
// otherwise the first match in PATH. nullopt when there is none.
std::optional<std::string> find_executable(std::string_view name);

class ChildProcess {
 public:
  // Starts the child. Returns the reason when it cannot be started (program
  // missing or not executable, pipes or fork failed).
  static Result<ChildProcess, std::string> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills (SIGKILL) and reaps the child when still running

  pid_t pid() const { return pid_; }
  // True until the child has exited (reaps it when it has).
  bool running();
  // Sends `signal` to the child's pid; nothing once it has been reaped.
  void kill(int signal);
  // Waits up to `timeout` for the child to exit. Returns its exit code (or
  // 128 + signal number when a signal ended it); nullopt on timeout.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Kills with SIGKILL unless already gone, reaps, returns the status.
  int kill_and_wait();
  // Lets go of the child without killing it (closes our pipe ends). For a
  // forked copy of the test process, whose exit must not stop the servers
  // the original still uses.
  void forget();

  // Writes line + "\n" to the child's stdin. False when there is no pipe or
  // the child closed it.
  bool write_line(std::string_view line);
  // Closes the child's stdin (it sees end of file).
  void close_stdin();
  // The next line of the child's stdout without its "\n". nullopt on end of
  // file, on timeout or without a pipe.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // False once the child's stdout reached end of file (or was never piped).
  bool stdout_open() const { return stdout_fd_ >= 0; }

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;  // -1 once reaped or moved from
  int exit_status_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;  // stdout read but not yet returned
};

struct RunOutput {
  int exit_status = -1;  // as ChildProcess::wait_for returns it
  std::string output;    // stdout and stderr, interleaved
};

// Runs a program to completion. Returns its exit status and output; the
// reason when it cannot be started or does not end within `timeout` (it is
// then killed).
Result<RunOutput, std::string> run_process(SpawnOptions options, std::chrono::milliseconds timeout);

}  // namespace tavilund::testing
