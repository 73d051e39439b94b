// A private secret service for tests: a session bus of our own (dbus-daemon)
// with gnome-keyring's secrets component on it, its login keyring unlocked
// with an empty password and stored in a temporary folder. Nothing of the
// user's own session is touched.
//
//   PrivateKeyring::shared()   one per test process, started on first use;
//                              DBUS_SESSION_BUS_ADDRESS of this process is set
//                              to its bus (call before the first credential
//                              store call of the process)
//   PrivateKeyring::start()    another one (e.g. a second member's keyring for
//                              a child process); give bus_address() to it
//
// Both daemons are killed by their process ids when the keyring is destroyed.
//
// Thread-safety: shared() may be called from any thread; the accessors are
// read-only after start.
#pragma once

#include <memory>
#include <string>

#include "lib/result.hpp"

namespace tavilund::testing {

class PrivateKeyring {
 public:
  // Starts the bus and the keyring and waits (up to about 10 s) until the
  // secret service owns its name. Returns the reason on failure.
  static Result<std::unique_ptr<PrivateKeyring>, std::string> start();

  // The process-wide keyring, installed as this process's session bus. Ends
  // the test process with a failure status when it cannot be started.
  static PrivateKeyring& shared();

  const std::string& bus_address() const;

  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  ~PrivateKeyring();

 private:
  PrivateKeyring();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavilund::testing
