// The start-up script of the page: placed into the main frame at document
// start, before any page script, it defines the frozen window.__TAVILUND_IPC__
// with the per-launch invoke key, the window's label, a page-local registry of
// event handlers (subscribe returns the function that unsubscribes) and
// dispatch(event, payload), through which the shell delivers events, and
// crashReports, true when the core was built with a crash-report address
// (the page tells a build that can never send a report). It also
// replaces confirm() with the native question (a promise of the answer) and
// sends clicks on target="_blank" links with an http, https, mailto or tel
// address to the desktop's launcher; those two calls are named and answered
// as the page's transport does it (below).
//
// How a call is answered: a message names its call with the page load's
// token and the call's number (shell/call_address.hpp). An answer ready while
// the shell's message handler runs is the message's reply. Otherwise the
// reply is undefined and the answer comes later as the event kAnswerEvent,
// payload {page, id, envelope}, delivered by calling kAnswerCallFunction with
// the token, the number and the envelope's JSON text as arguments: no value
// of the page's script engine outlives the handler on the shell's side.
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

// The event that carries a late answer (ui/src/lib/shell/transport.ts listens
// to the same name).
inline constexpr std::string_view kAnswerEvent = "tavilund://answer";

// The function body the shell calls to deliver one late answer; its
// arguments are `page` (the token), `id` (the call's number) and
// `envelopeJson` (the envelope's JSON text).
inline constexpr std::string_view kAnswerCallFunction =
    "window.__TAVILUND_IPC__.dispatch(\"tavilund://answer\","
    " {page: page, id: id, envelope: JSON.parse(envelopeJson)});";

}  // namespace tavilund
