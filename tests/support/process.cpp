/*
 * Starts programs with chosen streams, environment and log file, and reaps them. spawn() prepares
 * everything in the parent, forks, and learns through a close-on-exec pipe whether execve worked;
 * run_child is the child's side. A positive pid_ means a child not yet reaped, and the methods
 * that signal or wait check it first, so they cannot hit a stale process id. Closed descriptors
 * are held as -1. run_process adds captured output and a time limit on top.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tavilund::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The regular-file test is needed because directories can pass the X_OK check too.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resetting the caller's variable makes a second call harmless; otherwise it could close an
// unrelated descriptor that got the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Signals are reported the way shells do: a child ended by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment of this process with `overrides` set.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool overridden = false;
    for (const auto& [name, value] : overrides) {
      // The '=' must follow the name directly, so overriding HOME leaves HOMEPAGE=x alone. The
      // size test keeps that index in range. Matching entries are dropped, since with two entries
      // of one name it would be up to the program which one counts.
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        overridden = true;
        break;
      }
    }
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them. execve needs the closing null pointer.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs between fork and exec, prepared beforehand so
// that the child calls only async-signal-safe functions.
struct ChildSetup {
  int in = -1, out = -1, err = -1;  // become 0, 1, 2
  int exec_error = -1;              // the child writes errno here when execve fails
};

// Makes `target` a copy of `fd` that survives exec. dup2 onto itself would
// keep the close-on-exec flag, so that case clears it instead.
bool onto(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) >= 0;
}

[[noreturn]] void run_child(const ChildSetup& s, const char* path, char* const* argv,
                            char* const* envp) {
  // The signal mask survives fork and exec, so a signal blocked in the calling thread would stay
  // blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // exec resets handlers but keeps ignored signals ignored, for example SIGTERM after the shared
  // keyring's Holder has been destroyed.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaction(sig, &dfl, nullptr);
  if (!onto(s.in, 0) || !onto(s.out, 1) || !onto(s.err, 2)) {
    const int e = errno;
    (void)!::write(s.exec_error, &e, sizeof e);
    ::_exit(127);
  }
  // Descriptors of the test process (sockets of other servers, pipes of other
  // children) must not live on in the child; the error pipe closes on exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  // Reached only when execve failed. errno is copied first because the write may change it.
  const int e = errno;
  (void)!::write(s.exec_error, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> find_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is taken as a path and not looked up in PATH.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return is_executable_file(path) ? std::optional<std::string>(path) : std::nullopt;
  }
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The test is <= so that an empty last entry counts: with "/bin:" the second round starts at 5,
  // the size, and yields an empty directory. The next start is 6 and ends the loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(start, end - start));
    // An empty PATH entry stands for the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Result<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return err(std::string("no program given"));
  const auto path = find_executable(options.argv[0]);
  if (!path) return err("program not found: " + options.argv[0]);

  // Copies, because execve takes pointers to non-const characters and `options` is const. They are
  // built before the fork since allocating memory in the child is not async-signal-safe.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  // Every descriptor opened here is closed when `fds` goes out of scope,
  // except the parent's pipe ends handed to the ChildProcess.
  struct Fds {
    int null = -1, log = -1, in_child = -1, in_parent = -1, out_child = -1, out_parent = -1;
    int err_read = -1, err_write = -1;
    ~Fds() {
      for (int* fd :
           {&null, &log, &in_child, &in_parent, &out_child, &out_parent, &err_read, &err_write})
        close_fd(*fd);
    }
  } fds;
  fds.null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fds.null < 0) return err(std::string("cannot open /dev/null"));
  if (!options.log_path.empty()) {
    // Appending keeps what an earlier child wrote to the same log, as when the moto fixture tries
    // another port.
    fds.log = ::open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fds.log < 0) return err("cannot open log file " + options.log_path);
  }
  // Socket pairs rather than pipes: writing to a child that has gone then
  // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the tests.
  int pair[2];
  if (options.pipe_stdin) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return err(std::string("cannot create a pipe"));
    fds.in_parent = pair[0];
    fds.in_child = pair[1];
  }
  if (options.pipe_stdout) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return err(std::string("cannot create a pipe"));
    fds.out_parent = pair[0];
    fds.out_child = pair[1];
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return err(std::string("cannot create a pipe"));
  fds.err_read = err_pipe[0];
  fds.err_write = err_pipe[1];

  ChildSetup setup;
  const int sink = fds.log >= 0 ? fds.log : fds.null;
  setup.in = options.pipe_stdin ? fds.in_child : fds.null;
  setup.out = options.pipe_stdout ? fds.out_child : sink;
  // Follows setup.out, so it must be set after it: merged errors go to the stdout socket if there
  // is one, otherwise to the log or /dev/null.
  setup.err = options.merge_stderr ? setup.out : sink;
  setup.exec_error = fds.err_write;

  const pid_t pid = ::fork();
  if (pid < 0) return err(std::string("fork failed"));
  if (pid == 0) run_child(setup, path->c_str(), argv.data(), envp.data());

  // The parent's write end has to go first, or the read below would not see end of file. A
  // successful execve closes the child's end and the read returns 0; a failed one delivers errno.
  close_fd(fds.err_write);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(fds.err_read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // The child is already leaving through _exit, so it is only reaped here, to leave no zombie.
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err("cannot start " + *path + ": " + std::strerror(child_errno));
  }

  ChildProcess child;
  child.pid_ = pid;
  // Taking the descriptors out of `fds` keeps its destructor from closing them. The child's ends
  // stay in it and are closed on return; a copy left open here would hide the end of the child's
  // output.
  child.stdin_fd_ = std::exchange(fds.in_parent, -1);
  child.stdout_fd_ = std::exchange(fds.out_parent, -1);
  return child;
}

// The source is left with pid_ -1, so its destructor does not kill the child that has just moved.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_status_(other.exit_status_),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      buffered_(std::move(other.buffered_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten. The
    // self-assignment test above keeps an object from killing its own child.
    release();
    pid_ = std::exchange(other.pid_, -1);
    exit_status_ = other.exit_status_;
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  if (pid_ > 0) kill_and_wait();
}

// More than a query: it reaps a child that has ended and stores its exit status. pid_ is cleared
// then because the kernel may give the number to another process.
bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_status_ = decode_status(status);
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::kill(int signal) {
  // The test matters: kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

// Polls with pauses of 1, 2, 4, 8, 16 and then 20 ms, cut to the time left. A child still running
// at the deadline is left alone and gives nullopt; one reaped earlier gives its stored status. A
// timeout of 0 still checks once.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (running()) {
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return exit_status_;
}

// Can be called repeatedly: once the child is reaped, the stored status is returned. A child that
// had already ended by itself keeps its own status instead of 137.
int ChildProcess::kill_and_wait() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    exit_status_ = r == pid_ ? decode_status(status) : -1;
    pid_ = -1;
  }
  return exit_status_;
}

// Lets go of the child without signalling or reaping it. With pid_ at -1 the destructor does
// nothing more, which a forked copy of the test process relies on.
void ChildProcess::forget() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  pid_ = -1;
}

// send() may take only part of the data, so the loop continues from `sent`. After false, part of
// the line may already have been delivered.
bool ChildProcess::write_line(std::string_view line) {
  if (stdin_fd_ < 0) return false;
  std::string data(line);
  data.push_back('\n');
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(stdin_fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// Buffered lines are returned first, even when the time is up or stdout is closed. On a timeout an
// unfinished line stays in buffered_ for the next call.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // At the end of output the unterminated rest counts as a line: "a\nb" gives "a", then "b",
    // then nullopt.
    if (n <= 0) {
      close_fd(stdout_fd_);
      if (buffered_.empty()) return std::nullopt;
      return std::exchange(buffered_, std::string());
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Takes the options by value because it forces both stream settings, whatever the caller chose. A
// non-zero exit status is still a successful result; errors are a failed start or a timeout.
Result<RunOutput, std::string> run_process(SpawnOptions options,
                                           std::chrono::milliseconds timeout) {
  options.pipe_stdout = true;
  options.merge_stderr = true;
  TAVI_TRY(ChildProcess child, ChildProcess::spawn(options));
  const auto deadline = Clock::now() + timeout;
  RunOutput out;
  const auto too_late = [&] {
    child.kill_and_wait();
    return err(options.argv[0] + " did not end within " + std::to_string(timeout.count()) + " ms");
  };
  // Read in slices, so that a daemon the child left holding its stdout does
  // not keep us waiting once the child itself has ended.
  std::optional<int> status;
  while (child.stdout_open()) {
    if (Clock::now() >= deadline) return too_late();
    if (auto line = child.read_line(std::chrono::milliseconds(50))) {
      // The newline is added back to each line, so the output ends with one even if the program's
      // did not.
      out.output += *line + "\n";
    } else if (!child.running()) {
      while (auto rest = child.read_line(std::chrono::milliseconds(50))) out.output += *rest + "\n";
      break;
    }
  }
  // A child can close its stdout and keep running, so its exit is awaited within the same
  // deadline. If running() has already reaped it, wait_for returns the stored status at once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) return too_late();
  out.exit_status = *status;
  return out;
}

}  // namespace tavilund::testing
