// run: the start-up of the desktop application; never returns.
//
// In order: the shell's builder; the facility commands (one table, filled
// here); the AppState; the window-event handler (closing "main" hides it);
// the command handler (the core's dispatcher behind the page's channel); the
// application context, built on a thread with an 8 MiB stack; the window and
// its web view; then the GTK main loop on this thread.
//
// Fatal paths end the process with status 101 and one line on stderr: no
// 8 MiB thread ("unable to create thread with 8MiB stack: …"), a broken
// context, or an application that cannot be built (no display).
//
// Thread-safety: call once, from the process's main thread.
#pragma once

namespace tavilund {

struct RunOptions {
  // Accept WebDriver sessions (only the test build's entry sets this, and
  // only when asked to by the environment).
  bool automation = false;
};

[[noreturn]] void run(const RunOptions& options);

}  // namespace tavilund
