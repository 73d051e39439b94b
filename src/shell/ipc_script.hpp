// The start-up script of the page: placed into the main frame at document
// start, before any page script, it defines the frozen window.__TAVILUND_IPC__
// with the per-launch invoke key, the window's label, a page-local registry of
// event handlers (subscribe returns the function that unsubscribes) and
// dispatch(event, payload), through which the shell delivers events, and
// crashReports, true when the core was built with a crash-report address
// (the page tells a build that can never send a report). It also
// replaces confirm() with the native question (a promise of the answer) and
// sends clicks on target="_blank" links with an http, https, mailto or tel
// address to the desktop's launcher.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace tavilund {

// The script text; `key` and `label` are written as JSON string literals.
std::string ipc_init_script(std::string_view key, std::string_view label,
                            bool crash_reports = false);

// The function body the shell calls to deliver one event. Its two arguments,
// `event` (the name) and `payloadJson` (the payload as JSON text), are passed
// as values, never written into the script.
inline constexpr std::string_view kDispatchEventFunction =
    "window.__TAVILUND_IPC__.dispatch(event, JSON.parse(payloadJson));";

}  // namespace tavilund
