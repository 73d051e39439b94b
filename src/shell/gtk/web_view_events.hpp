// Events from the core to the page: emit() may run on any thread; each event
// is handed to the main loop and delivered by calling
// window.__TAVILUND_IPC__.dispatch with the name and the payload's JSON text
// as function arguments, never written into script text. An event that finds
// no page is dropped.
//
// Thread-safety: emit() from any thread; attach() on the main thread.
#pragma once

#include <atomic>

#include <webkit2/webkit2.h>

#include "commands/event_sink.hpp"

namespace tavilund {

class WebViewEvents final : public EventSink {
 public:
  // Events emitted before a view is attached are dropped.
  void attach(WebKitWebView* view) { view_.store(view); }
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  void emit_json(std::string_view name, std::string_view payload_json) override;

 private:
  std::atomic<WebKitWebView*> view_{nullptr};
};

}  // namespace tavilund
