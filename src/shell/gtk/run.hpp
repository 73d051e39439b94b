// run: the start-up of the desktop application; never returns.
//
// In order: the crash reporter (only with the consent text "on"); the shell's
// builder; the facility commands (one table, filled here: links, dialogs,
// updater, process, file writes, window state, notifications); the AppState;
// the window-event handler (closing "main" hides it); the command handler
// (the core's dispatcher behind the page's channel); the application context,
// built on a thread with an 8 MiB stack; the window and its web view with its
// saved state restored; then the GTK main loop on this thread, whose first
// idle turn sets up the tray icon. The process ends with the status of the
// exit request, after the window state is written.
//
// Fatal paths end the process with status 101 and one line on stderr: no
// 8 MiB thread ("unable to create thread with 8MiB stack: …"), a broken
// context, or an application that cannot be built (no display).
//
// Thread-safety: call once, from the process's main thread.
#pragma once

#include "shell/gtk/test_hooks.hpp"

namespace tavilund {

struct RunOptions {
  // Accept WebDriver sessions (only the test build's entry sets this, and
  // only when asked to by the environment).
  bool automation = false;
  // The test build's stand-ins for the desktop; none in the shipped program.
  const ShellTestHooks* hooks = nullptr;
};

[[noreturn]] void run(const RunOptions& options);

}  // namespace tavilund
