/*
 * Starts a script in the page without waiting for it; the completion callback releases the result
 * or logs the caller's failure line.
 */
#include "shell/gtk/page_script.hpp"

#include "lib/log.hpp"

namespace tavilund {
namespace {

void ran(GObject* source, GAsyncResult* result, gpointer failure_line) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A failed script yields no value but an error, so each is released only when present.
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    log_line(static_cast<const char*>(failure_line));
    g_error_free(error);
  }
}

}  // namespace

void run_page_script(WebKitWebView* view, const std::string& script, const char* failure_line) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, ran,
                                      const_cast<char*>(failure_line));
}

}  // namespace tavilund
