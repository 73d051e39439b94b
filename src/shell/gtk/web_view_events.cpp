/*
 * Serialises events to JSON and posts them to the main loop, where the page script runs.
 */
#include "shell/gtk/web_view_events.hpp"

#include <string>

#include "lib/json_writer.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page_script.hpp"
#include "shell/ipc_script.hpp"

namespace tavilund {

void WebViewEvents::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  emit_json(name, json::write(payload));
}

void WebViewEvents::emit_json(std::string_view name, std::string_view payload) {
  std::string event(name);
  std::string payload_json(payload);
  // The task owns copies because the caller's views may be gone when it runs. The view is read at
  // delivery, and this object must outlive every posted task.
  post_to_main([this, event = std::move(event), payload_json = std::move(payload_json)] {
    WebKitWebView* view = view_.load();
    if (view == nullptr) return;
    run_page_script(view, event_delivery_script(event, payload_json),
                    "an event could not be delivered to the page");
  });
}

}  // namespace tavilund
