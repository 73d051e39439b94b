// Running work on the GTK main loop from any thread: answers of commands that
// ran on a worker and events that commands emit reach the web view only here.
//
// Thread-safety: post_to_main may be called from any thread.
#pragma once

#include <functional>

namespace tavilund {

// Runs `work` on the main loop: at once when called there, otherwise from the
// loop's next idle turn.
void post_to_main(std::function<void()> work);

}  // namespace tavilund
