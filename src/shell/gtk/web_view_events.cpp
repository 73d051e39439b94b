#include "shell/gtk/web_view_events.hpp"

#include <string>

#include "lib/json_writer.hpp"
#include "lib/log.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/ipc_script.hpp"

namespace tavilund {
namespace {

void dispatched(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log_line("an event could not be delivered to the page");
    g_error_free(error);
  }
}

}  // namespace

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
    const std::string body(kDispatchEventFunction);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr,
        nullptr, nullptr, dispatched, nullptr);
  });
}

}  // namespace tavilund
