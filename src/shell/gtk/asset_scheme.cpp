/*
 * Answers the web view's requests for the application's scheme from the asset table. Registration
 * gives WebKit `serve` together with the app context; each request then has its host checked, its
 * path looked up through serve_asset and the result wrapped as a memory stream with headers. A
 * request is finished once, either with an error or with a response.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string>

#include <libsoup/soup.h>

#include "lib/log.hpp"
#include "shell/asset_serving.hpp"

namespace tavilund {
namespace {

void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* app = static_cast<const AppContext*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_uri_get_host(uri) == nullptr ||
      std::string_view(g_uri_get_host(uri)) != kAppHost) {
    if (uri != nullptr) g_uri_unref(uri);
    finish_error(request, "unknown host");
    return;
  }
  // Copied before the unref because the path belongs to `uri`. The flag above keeps it
  // percent-encoded for serve_asset.
  const std::string raw_path = g_uri_get_path(uri);
  g_uri_unref(uri);

  auto served = serve_asset(*app->assets, app->policy, raw_path);
  if (!served.ok()) {
    log_line(served.error());
    finish_error(request, served.error());
    return;
  }
  // Moved to the heap so the bytes outlive this call; the free function below deletes them with
  // the last GBytes reference.
  auto* body = new Bytes(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  }
  // Takes ownership of `headers`, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references end here; WebKit reads the stream through its own.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppContext& app) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&app), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavilund
