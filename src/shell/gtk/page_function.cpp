/*
 * Starts an asynchronous JavaScript function call in the page and, when it finishes, drops the
 * value and logs a failure.
 */
#include "shell/gtk/page_function.hpp"

#include <string>

#include "lib/log.hpp"

namespace tavilund {
namespace {

// The failure line comes back as user data after call_page_function has returned, so its pointer
// must still be valid by then.
void called(GObject* source, GAsyncResult* result, gpointer failure_line) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log_line(static_cast<const char*>(failure_line));
    g_error_free(error);
  }
}

}  // namespace

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* arguments,
                        const char* failure_line) {
  const std::string text(body);
  webkit_web_view_call_async_javascript_function(
      view, text.c_str(), static_cast<gssize>(text.size()), arguments, nullptr, nullptr, nullptr,
      called, const_cast<char*>(failure_line));
}

}  // namespace tavilund
