// EventSink: the way commands send events to the user interface ("upload_progress",
// "upload_batch_outcome", "tray_refresh", ...). The headless host prints them; the
// desktop shell forwards them to the web view.
//
// Emitting never fails an operation: emit() returns nothing, an event that cannot
// be delivered is dropped and not sent again.
//
// Thread-safety: emit() is called from any thread, also from several at once;
// every implementation must allow that.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tavilund {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `name` with its JSON payload.
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
  // The same with the payload already written as JSON text (a record's, valid
  // by construction). The sinks that send text take it as it is; this default
  // hands the value to emit().
  virtual void emit_json(std::string_view name, std::string_view payload_json) {
    auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
    if (!payload.is_discarded()) emit(name, payload);
  }
};

// Drops every event (for callers that have no user interface to tell).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_json(std::string_view, std::string_view) override {}
};

}  // namespace tavilund
