#include "shell/gtk/web_view_events.hpp"

#include <string>

#include "lib/json_writer.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/page_function.hpp"
#include "shell/ipc_script.hpp"

namespace tavilund {

void WebViewEvents::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  std::string event(name);
  std::string payload_json = json::write(payload);
  post_to_main([this, event = std::move(event), payload_json = std::move(payload_json)] {
    WebKitWebView* view = view_.load();
    if (view == nullptr) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payloadJson", g_variant_new_string(payload_json.c_str()));
    call_page_function(view, kDispatchEventFunction, g_variant_builder_end(&args),
                       "an event could not be delivered to the page");
  });
}

}  // namespace tavilund
