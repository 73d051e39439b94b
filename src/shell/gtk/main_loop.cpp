/*
 * Moves work from any thread onto the main loop, owning it on the heap until it has run.
 */
#include "shell/gtk/main_loop.hpp"

#include <glib.h>

#include "lib/log.hpp"

namespace tavilund {
namespace {

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  // An exception must not unwind through GLib's C frames, so it is caught and logged here.
  try {
    (*work)();
  } catch (...) {
    log_line("work on the main loop failed unexpectedly");
  }
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                             new std::function<void()>(std::move(work)), destroy);
}

}  // namespace tavilund
