// The page's command channel, without the web view: one call is the message
// {key, cmd, args} the page posts, as JSON text read with the project's reader
// (commands/call_text.hpp: nesting limited, no key repeated in any object; a
// text that is no call is refused with "invalid command call: " and the
// reason), and its answer is one envelope,
// {"ok": true, "value": …} or
// {"ok": false, "error": "…", "kind": "…", "fields": {…}}
// (the display text, the error's kind and its fields: commands/command_error.hpp),
// delivered exactly once as its compact JSON text. The shell's own refusals
// below are kind invalid_call.
//
//   a wrong or missing key        → "invalid invoke key"
//   "plugin:<facility>|<command>" → the capability check, then the facility's
//                                   handler; granted without a handler →
//                                   "Command <command> not found"
//   any other name                → the core's dispatcher (own pages only;
//                                   from anywhere else it is refused like an
//                                   ungranted facility command)
//
// The web view's page also names each call (shell/call_address.hpp):
// handle_page_call() checks the key and the command's name as handle() does,
// then refuses a call without a valid "page" and "id" with "invalid command
// call: " and the reason, before anything runs, and hands the address on with
// the envelope.
//
// Facility handlers are registered in one FacilityTable by full command name.
//
// Thread-safety: handle() may be called from any thread; the envelope is
// delivered on the thread that produced the answer (the caller's for in-place
// and refused calls, a worker's for tasks). The table is filled before calls
// arrive and only read afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "shell/call_address.hpp"
#include "shell/capabilities.hpp"

namespace tavilund {

inline constexpr std::string_view kInvalidKeyText = "invalid invoke key";

// Receives an envelope's text.
using EnvelopeResponder = std::function<void(std::string)>;
// Receives the call's address (an empty one for a message refused before its
// address was read) and the envelope's text.
using AddressedResponder = std::function<void(const CallAddress&, std::string)>;

// {"ok":true,"value":…} or {"ok":false,"error":"…","kind":"…","fields":{…}},
// compact; a value written as text by the command goes in as it is.
std::string to_envelope(const CommandResult& result);

// A facility command: its arguments and the means to answer once.
using FacilityHandler = std::function<void(const nlohmann::json& args, Responder respond)>;

class FacilityTable {
 public:
  // One handler per full name ("plugin:dialog|open"); a second registration
  // of a name is a bug and is ignored.
  void add(std::string full_name, FacilityHandler handler);
  const FacilityHandler* find(std::string_view full_name) const;

 private:
  std::map<std::string, FacilityHandler, std::less<>> handlers_;
};

// The event facility's listen and unlisten: the page keeps its own registry
// of handlers, so both only acknowledge with null.
void register_event_facility(FacilityTable& table);

// 64 lower-case hexadecimal digits from the system's random source.
std::string new_invoke_key();

class Bridge {
 public:
  // Every reference must outlive the bridge and every call it started.
  Bridge(std::string key, const Grant& grant, const FacilityTable& facilities,
         Dispatcher& dispatcher)
      : key_(std::move(key)), grant_(grant), facilities_(facilities), dispatcher_(dispatcher) {}

  const std::string& key() const { return key_; }

  // Handles one posted message (its JSON text) from a page of `origin` in the
  // window `window_label`.
  void handle(std::string_view message_text, CallOrigin origin, std::string_view window_label,
              EnvelopeResponder respond);
  // The same for a message that must also name its call.
  void handle_page_call(std::string_view message_text, CallOrigin origin,
                        std::string_view window_label, AddressedResponder respond);

 private:
  void run(std::string_view message_text, CallOrigin origin, std::string_view window_label,
           bool addressed, AddressedResponder respond);

  std::string key_;
  const Grant& grant_;
  const FacilityTable& facilities_;
  Dispatcher& dispatcher_;
};

}  // namespace tavilund
