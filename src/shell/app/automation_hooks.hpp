// The test build's stand-ins for the desktop, set up from its environment:
//
//   TAVILUND_TEST_DIALOGS     a JSON file {"open": …, "save": …, "confirm": …,
//                             "message": …}: while set, no native dialog is
//                             shown and each is answered with its kind's value
//                             (null when the kind is missing), read afresh for
//                             every dialog
//   TAVILUND_TEST_DIALOG_LOG  a file that gets one JSON line per dialog asked:
//                             {"kind", "details"}
//
// and the core command "automation_drop" {paths, x, y, outcome: "drop" |
// "leave"}, which plays one file drag through the window's drop handling in
// the order GTK reports it (enter, over, leave, then drop for "drop"), and
// "automation_close_window" {}, which answers and then (500 ms later) sends
// the window the close request a window manager sends for its close button,
// and "automation_quit_key" {}, which does the same with a Ctrl+Q key press
// (WebDriver's key actions go to the page only, never through the window).
#pragma once

#include "shell/gtk/test_hooks.hpp"

namespace tavilund {

ShellTestHooks automation_hooks();

}  // namespace tavilund
