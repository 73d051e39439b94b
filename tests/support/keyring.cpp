/*
 * Runs a dbus-daemon and a gnome-keyring-daemon as child processes on a temporary folder, and
 * hands the pair out once the secrets name has an owner on that bus. The order in start() matters:
 * the keyring gets the bus address through its environment, so the bus must have printed it first.
 * An early error return destroys the half-built object, whose destructor kills the daemons started
 * so far. shared() keeps one such object for the process and publishes its address in the
 * environment.
 */
#include "support/keyring.hpp"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {

struct PrivateKeyring::State {
  // Declared first and so destroyed last: the folder object outlives both process objects.
  TempDir dir{"tavilund-keyring"};
  std::optional<ChildProcess> bus;
  std::optional<ChildProcess> keyring;
  std::string address;
};

PrivateKeyring::PrivateKeyring() : state_(std::make_unique<State>()) {}

PrivateKeyring::~PrivateKeyring() {
  // The keyring is stopped before the bus it is connected to. Either optional is empty when
  // start() gave up early.
  if (state_->keyring) state_->keyring->kill_and_wait();
  if (state_->bus) state_->bus->kill_and_wait();
}

const std::string& PrivateKeyring::bus_address() const { return state_->address; }

Result<std::unique_ptr<PrivateKeyring>, std::string> PrivateKeyring::start() {
  std::unique_ptr<PrivateKeyring> k(new PrivateKeyring());
  State& s = *k->state_;
  const auto home = s.dir / "home";
  const auto run = s.dir / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);

  SpawnOptions bus;
  // The address goes to descriptor 1, which is the stdout read below. With --nofork the spawned
  // pid stays that of the daemon, so killing it stops the bus.
  bus.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
  bus.pipe_stdout = true;
  bus.log_path = (s.dir / "dbus.log").string();
  auto b = ChildProcess::spawn(bus);
  if (!b.ok()) return err("dbus-daemon: " + b.error());
  s.bus.emplace(std::move(b).value());
  auto address = s.bus->read_line(std::chrono::seconds(60));
  if (!address || address->empty()) return err(std::string("dbus-daemon printed no address"));
  s.address = *address;

  SpawnOptions kr;
  // DISPLAY must be unset, or the daemon would look for a graphical prompt.
  kr.argv = {"env",
             "-u",
             "DISPLAY",
             "gnome-keyring-daemon",
             "--foreground",
             "--unlock",
             "--components=secrets"};
  kr.env = {{"DBUS_SESSION_BUS_ADDRESS", s.address},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_RUNTIME_DIR", run.string()}};
  kr.pipe_stdin = true;
  kr.log_path = (s.dir / "keyring.log").string();
  auto g = ChildProcess::spawn(kr);
  if (!g.ok()) return err("gnome-keyring-daemon: " + g.error());
  s.keyring.emplace(std::move(g).value());
  s.keyring->write_line("");  // the empty password of the login keyring
  // Ends the daemon's input, so that it does not wait for more of the password.
  s.keyring->close_stdin();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    SpawnOptions ask;
    ask.argv = {"dbus-send",
                "--session",
                "--dest=org.freedesktop.DBus",
                "--print-reply",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner",
                "string:org.freedesktop.secrets"};
    ask.env = {{"DBUS_SESSION_BUS_ADDRESS", s.address}};
    ask.pipe_stdout = true;
    ask.merge_stderr = true;
    auto out = run_process(ask, std::chrono::seconds(30));
    // A query that fails or answers false is not an error yet; the loop asks again until the
    // deadline.
    if (out.ok() && out.value().output.find("boolean true") != std::string::npos) {
      return k;
    }
    // Without the daemon the name cannot appear, so the rest of the minute is not waited out.
    if (!s.keyring->running()) return err(std::string("gnome-keyring-daemon exited"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return err(std::string("the secret service did not appear on the bus"));
}

PrivateKeyring& PrivateKeyring::shared() {
  // Stopped at process exit. The credential store's bus connection ends the
  // process with SIGTERM when its bus goes away, so that signal is ignored
  // from then on (the process is ending anyway).
  struct Holder {
    std::unique_ptr<PrivateKeyring> keyring;
    ~Holder() {
      std::signal(SIGTERM, SIG_IGN);
      keyring.reset();
    }
  };
  static std::once_flag once;
  static Holder holder;
  // Concurrent first callers block here until the keyring is stored and the environment variable
  // is set.
  std::call_once(once, [] {
    auto started = start();
    if (!started.ok()) {
      log_line("test keyring could not be started: " + started.error());
      // Skips static destructors; start() has already stopped its daemons when it returns an
      // error.
      std::_Exit(1);
    }
    holder.keyring = std::move(started).value();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", holder.keyring->bus_address().c_str(), 1);
  });
  return *holder.keyring;
}

}  // namespace tavilund::testing
