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
// How a call is named and answered is written once, in the page's module
// ui/src/lib/shell/page-calls.js: the page's transport imports it, and this
// script embeds its text (written into the build by
// tools/embed/page_script.cmake) for its own two calls above. A message names
// its call with the page load's token and the call's number
// (shell/call_address.hpp). An answer ready while the shell's message handler
// runs is the message's reply. Otherwise the reply is undefined and the answer
// comes later as the event kAnswerEvent, payload {page, id, envelope},
// delivered by answer_delivery_script: no value of the page's script engine
// outlives the handler on the shell's side.
//
// Events and late answers travel as script text (a script of ours, its
// values written in it as JSON string literals and parsed by the page), so
// the shell's side makes no value of a script engine for them: values the
// shell made from a large answer would stay in its own engine's heap, which
// no collection reaches while the page keeps calling.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavilund {

// The script text; `key` and `label` are written as JSON string literals.
std::string ipc_init_script(std::string_view key, std::string_view label,
                            bool crash_reports = false);

// The script that delivers one event: `event` (its name) and `payload_json`
// (the payload as JSON text) are written as JSON string literals.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// The event that carries a late answer (ANSWER_EVENT of
// ui/src/lib/shell/page-calls.js, which listens to it).
inline constexpr std::string_view kAnswerEvent = "tavilund://answer";

// The script that delivers one late answer: `page` (the page load's token)
// and `envelope_json` (the envelope as JSON text) are written as JSON string
// literals, `id` (the call's number, below 2^53) as a decimal number.
std::string answer_delivery_script(std::string_view page, std::uint64_t id,
                                   std::string_view envelope_json);

}  // namespace tavilund
