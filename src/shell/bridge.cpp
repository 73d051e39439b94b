/*
 * Takes one posted message through fixed checks to a command and turns the outcome into one
 * envelope. Both public entry points lead into run(), which reads the text, compares the key,
 * reads the command's name and, if asked, the call's address, and then goes to the dispatcher or a
 * registered facility handler. A refusal ends the call at that step, so later steps may rely on
 * earlier ones. Refusals and answers share one responder, which holds the answered flag and the
 * address.
 */
#include "shell/bridge.hpp"

#include <array>
#include <atomic>
#include <memory>

#include <sodium.h>

#include "commands/call_text.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "lib/json_writer.hpp"
#include "lib/log.hpp"

namespace tavilund {
namespace {

// sodium_memcmp takes one length for both buffers and does not reveal by its timing where they
// differ. The size test must come first, or it could read past the shorter text.
bool same_key(std::string_view expected, std::string_view given) {
  return expected.size() == given.size() &&
         sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace

std::string to_envelope(const CommandResult& result) {
  std::string out;
  if (result.ok()) {
    out = "{\"ok\":true,\"value\":";
    result->append_to(out);
  } else {
    out = "{\"ok\":false,\"error\":";
    json::append_escaped(out, result.error().text);
    // This continues the object that is still open, so the closing brace is added last for both
    // outcomes.
    append_kind_and_fields(out, result.error());
  }
  out += '}';
  return out;
}

void FacilityTable::add(std::string full_name, FacilityHandler handler) {
  handlers_.emplace(std::move(full_name), std::move(handler));
}

// The pointer refers into the map and stays valid as long as the entry does; null means the name
// has no handler.
const FacilityHandler* FacilityTable::find(std::string_view full_name) const {
  auto it = handlers_.find(full_name);
  return it == handlers_.end() ? nullptr : &it->second;
}

void register_event_facility(FacilityTable& table) {
  auto acknowledge = [](const nlohmann::json&, const Responder& respond) {
    respond(CommandJson(nullptr));
  };
  table.add("plugin:event|listen", acknowledge);
  table.add("plugin:event|unlisten", acknowledge);
}

std::string new_invoke_key() {
  std::array<std::uint8_t, 32> raw{};
  fill_random(raw);
  return to_hex(raw);
}

void Bridge::handle(std::string_view message_text, CallOrigin origin, std::string_view window_label,
                    EnvelopeResponder respond) {
  run(message_text, origin, window_label, false,
      [respond = std::move(respond)](const CallAddress&, std::string envelope) {
        respond(std::move(envelope));
      });
}

void Bridge::handle_page_call(std::string_view message_text, CallOrigin origin,
                              std::string_view window_label, AddressedResponder respond) {
  run(message_text, origin, window_label, true, std::move(respond));
}

void Bridge::run(std::string_view message_text, CallOrigin origin, std::string_view window_label,
                 bool addressed, AddressedResponder deliver) {
  // Exactly one envelope per call, whatever a handler does; the address is
  // known once the message has been read that far.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto address = std::make_shared<CallAddress>();
  EnvelopeResponder respond = [once, address, deliver = std::move(deliver)](std::string envelope) {
    // The flag is set before delivery, so of two answers, even from two threads, just the first
    // gets through. Flag and address are shared because copies of the responder can outlive run().
    if (!once->exchange(true)) deliver(*address, std::move(envelope));
  };
  auto reject = [&](std::string text) { respond(to_envelope(err(invalid_call(std::move(text))))); };
  auto call = read_call_text(message_text);
  if (!call.ok()) {
    // A message that is no object carries no key at all.
    reject(call.error().kind == CallTextError::Kind::NotAnObject
               ? std::string(kInvalidKeyText)
               : "invalid command call: " + call.error().reason);
    return;
  }
  const nlohmann::json& message = call->message;
  const nlohmann::json* key = nullptr;
  if (auto it = message.find("key"); it != message.end()) key = &*it;
  // The type test must precede get_ref, which fails on a value of another type. A missing,
  // mistyped or wrong key gets the same text.
  if (key == nullptr || !key->is_string() || !same_key(key_, key->get_ref<const std::string&>())) {
    reject(std::string(kInvalidKeyText));
    return;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reject("invalid command call: \"cmd\" must be a command name");
    return;
  }
  // The address is written before a handler or the dispatcher can run, so an answer from another
  // thread reads a finished value.
  if (addressed) {
    auto named = read_call_address(message);
    if (!named.ok()) {
      reject("invalid command call: " + named.error());
      return;
    }
    *address = std::move(named).value();
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  CallArgs args = std::move(call->args);
  Responder answer = [respond](const CommandResult& result) { respond(to_envelope(result)); };

  const bool facility = name.compare(0, kFacilityPrefix.size(), kFacilityPrefix) == 0;
  // A plain name from another origin falls through to the capability check, which refuses any
  // origin but OwnPages.
  if (!facility && origin == CallOrigin::OwnPages) {
    dispatcher_.dispatch(name, std::move(args), std::move(answer));
    return;
  }
  auto allowed = check_facility_call(grant_, name, window_label, origin);
  if (!allowed.ok()) {
    reject(std::move(allowed).error());
    return;
  }
  const FacilityHandler* handler = facilities_.find(name);
  if (handler == nullptr) {
    reject(unknown_command_text(allowed->command));
    return;
  }
  // The handler does not run if an argument was refused, and just the first refused one is
  // reported.
  if (!args.refused.empty()) {
    const auto& [arg, reason] = *args.refused.begin();
    reject(argument_error_text(allowed->command, arg, reason));
    return;
  }
  // This catches what the handler throws before it returns. If the handler had already answered,
  // the flag drops this second envelope.
  try {
    (*handler)(args.object, answer);
  } catch (...) {
    log_line("a facility command failed unexpectedly");
    respond(to_envelope(err(background_failure())));
  }
}

}  // namespace tavilund
