// What closing a window does. The window labelled "main" hides on a close
// request only while the tray icon is really shown by a status-notifier host,
// so that the member can bring it back or quit from there; without one,
// closing it quits the application (as "Quit Tavilund" in the tray does),
// because a hidden window could then neither be shown again nor closed.
// Other windows close as usual.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

namespace tavilund {

enum class CloseAction {
  Default,  // let the window close
  Hide,     // keep the application running, the window hidden
  Quit,     // end the application with status 0
};

CloseAction close_action(std::string_view window_label, bool tray_shown);

}  // namespace tavilund
