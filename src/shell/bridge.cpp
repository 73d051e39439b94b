#include "shell/bridge.hpp"

#include <array>
#include <atomic>
#include <memory>

#include <sodium.h>

#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "lib/log.hpp"

namespace tavilund {
namespace {

bool same_key(std::string_view expected, std::string_view given) {
  return expected.size() == given.size() &&
         sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace

Envelope to_envelope(const CommandResult& result) {
  Envelope out = Envelope::object();
  if (result.ok()) {
    out["ok"] = true;
    out["value"] = result.value();
  } else {
    out["ok"] = false;
    out["error"] = result.error();
  }
  return out;
}

void FacilityTable::add(std::string full_name, FacilityHandler handler) {
  handlers_.emplace(std::move(full_name), std::move(handler));
}

const FacilityHandler* FacilityTable::find(std::string_view full_name) const {
  auto it = handlers_.find(full_name);
  return it == handlers_.end() ? nullptr : &it->second;
}

void register_event_facility(FacilityTable& table) {
  auto acknowledge = [](const nlohmann::json&, Responder respond) {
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

void Bridge::handle(const nlohmann::json& message, CallOrigin origin, std::string_view window_label,
                    EnvelopeResponder deliver) {
  // Exactly one envelope per call, whatever a handler does.
  auto once = std::make_shared<std::atomic<bool>>(false);
  EnvelopeResponder respond = [once, deliver = std::move(deliver)](Envelope envelope) {
    if (!once->exchange(true)) deliver(std::move(envelope));
  };
  auto reject = [&](std::string text) { respond(to_envelope(err(std::move(text)))); };
  const nlohmann::json* key = nullptr;
  if (message.is_object()) {
    if (auto it = message.find("key"); it != message.end()) key = &*it;
  }
  if (key == nullptr || !key->is_string() || !same_key(key_, key->get_ref<const std::string&>())) {
    reject(std::string(kInvalidKeyText));
    return;
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reject("invalid command call: \"cmd\" must be a command name");
    return;
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  nlohmann::json args = nlohmann::json::object();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object()) {
      reject("invalid command call: \"args\" must be an object");
      return;
    }
    args = *a;
  }
  Responder answer = [respond](CommandResult result) { respond(to_envelope(result)); };

  const bool facility = name.compare(0, kFacilityPrefix.size(), kFacilityPrefix) == 0;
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
  try {
    (*handler)(args, answer);
  } catch (...) {
    log_line("a facility command failed unexpectedly");
    reject("IO error: background task failed");
  }
}

}  // namespace tavilund
