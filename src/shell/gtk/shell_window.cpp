/*
 * Creates the main window with its web view and carries the page's messages to the Bridge and the
 * answers back. The constructor wires the view, the window, the theme colour and the signal
 * handlers; set_exits then supplies the tray check and the exit function, and show() loads the
 * entry page. Closing by the window frame or by the page meets in request_close(), which hides,
 * quits or leaves the matter to GTK. A message is answered inside its handler when the answer is
 * ready by then, and otherwise through LateAnswers, tied to the page load that asked.
 */
#include "shell/gtk/shell_window.hpp"

#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/secret_text.hpp"
#include "lib/log.hpp"
#include "shell/app_origin.hpp"
#include "shell/close_rule.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/late_answers.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/present_window.hpp"
#include "shell/ipc_script.hpp"
#include "shell/theme_background.hpp"
#include "telemetry/crash_reporter.hpp"

namespace tavilund {
namespace {

// Must match the detail after "::" in the signal name the constructor connects, or messages would
// not reach on_script_message.
constexpr const char* kMessageHandler = "tavilund";

// With "index.html" the result is the origin followed by "/" alone; another value such as
// "help.html" is appended after that slash.
std::string entry_uri(const WindowConfig& config) {
  std::string url = config.url;
  if (url == "index.html") url.clear();  // the origin's root serves the entry page
  return std::string(kAppOrigin) + "/" + url;
}

// TRUE tells GTK the event is dealt with; on FALSE its default handler goes on to destroy the
// window.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<ShellWindow*>(self)->request_close() ? TRUE : FALSE;
}

// The page (window.close()) or a WebDriver session asks the view to close.
void on_view_close(WebKitWebView*, gpointer self) {
  // The result is dropped: the hide and quit actions take effect inside request_close(), and for
  // the default action nothing happens here.
  static_cast<ShellWindow*>(self)->request_close();
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) {
  static_cast<ShellWindow*>(self)->quit();
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit. They must be sorted out before the cast below, which
  // fits only navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Only a navigation in the view itself to the application's origin is let through. A new-window
  // request is refused even for that origin and goes to open_link, which applies its own check to
  // the address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      is_app_origin_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the member clicked (or one meant for a new window) that leads off
  // the application's origin opens in the desktop's program for it, when it
  // is a web, mail or phone address; anything else goes nowhere.
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (uri != nullptr && (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || clicked)) {
    if (!open_link(uri).ok()) log_line("a link was not opened");
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  // TRUE suppresses the menu, so it appears only over editable content.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<ShellWindow*>(data)->handle_message(value, reply);
  return TRUE;
}

// GTK's dark preference, as the web view reads it for prefers-color-scheme.
bool desktop_prefers_dark(GtkWidget* widget) {
  // g_object_get returns a copy of the theme name, which is freed only after system_prefers_dark
  // has read it. A missing name or an unset GTK_THEME is passed as an empty string.
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  const char* env = g_getenv("GTK_THEME");
  const bool dark = system_prefers_dark(
      prefer_dark != FALSE, theme_name != nullptr ? theme_name : "", env != nullptr ? env : "");
  g_free(theme_name);
  return dark;
}

}  // namespace

// The caller receives the reference to the new context. The context keeps its own reference to the
// data manager, so the local one is given up here.
WebKitWebContext* create_web_context(const AppContext& app, bool automation) {
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "tavilund", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "tavilund", "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context, app);
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

ShellWindow::ShellWindow(WebKitWebContext* context, const AppContext& app,
                         const WindowConfig& config, Bridge& bridge, WebViewEvents& events,
                         const ShellWindowOptions& options)
    : app_(app), config_(config), bridge_(bridge) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script =
      ipc_init_script(bridge.key(), config.label, !build_crash_dsn().empty());
  // Injected at document start, ahead of the page's own scripts, so the channel is there when they
  // run. The script is given the invoke key, and the top-frame setting keeps it out of embedded
  // frames.
  WebKitUserScript* init =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, init);
  webkit_user_script_unref(init);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tavilund",
                   G_CALLBACK(on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context and the content manager can be set only while the view is being constructed, so
  // they are passed as properties here. The view takes its own references, and the local ones are
  // dropped afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  // Shared ownership lets pending answers hold a weak reference that expires together with this
  // window.
  answers_ = std::make_shared<LateAnswers>(view_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  // The pixbuf uses the pixels in place and, with no destroy function, never frees them, so
  // app.icon.rgba must outlive the icon. A row is four bytes per pixel: an icon 32 pixels wide has
  // rows of 128 bytes.
  icon_ = gdk_pixbuf_new_from_data(app.icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, app.icon.width,
                                   app.icon.height, app.icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  background_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(background_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Needs the view, the window and the CSS provider, so it cannot come earlier in the constructor.
  paint_theme(options.theme_choice);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  // Ctrl+Q quits from the window, whatever has the focus inside it.
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                          g_cclosure_new(G_CALLBACK(on_quit_key), this, nullptr));
  gtk_window_add_accel_group(window_, keys);
  // The window now holds its own reference to the group.
  g_object_unref(keys);
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
  events.attach(view_);
}

// Paints the view and the window behind it in the same colour, so no other shade shows before the
// page draws. The view takes fractions and the CSS takes hex: a channel of 51 becomes 0.2 for one
// and "33" for the other. Loading the CSS replaces the earlier rule, so this can be called again
// when the choice changes.
void ShellWindow::paint_theme(const std::optional<std::string>& choice) {
  const Theme theme = start_theme(choice, desktop_prefers_dark(GTK_WIDGET(window_)));
  const Srgb c = theme_background(theme);
  const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &rgba);
  gchar* css = g_strdup_printf("window { background-color: #%02x%02x%02x; }", c.r, c.g, c.b);
  gtk_css_provider_load_from_data(background_, css, -1, nullptr);
  g_free(css);
}

// Until this is called, request_close() counts the tray as not shown and quit() does nothing.
void ShellWindow::set_exits(std::function<bool()> tray_shown, std::function<void(int)> exit) {
  tray_shown_ = std::move(tray_shown);
  exit_ = std::move(exit);
}

// Returns true when the request was handled here, by hiding or quitting, and false when the
// caller's default should go ahead.
bool ShellWindow::request_close() {
  const bool tray = tray_shown_ ? tray_shown_() : false;
  switch (close_action(config_.label, tray)) {
    case CloseAction::Default:
      return false;
    case CloseAction::Hide:
      gtk_widget_hide(GTK_WIDGET(window_));
      return true;
    case CloseAction::Quit:
      quit();
      return true;
  }
  return false;
}

void ShellWindow::quit() {
  if (exit_) exit_(0);
}

// A remembered visibility wins over the configured one, even when it is false. The page is loaded
// and the view marked visible in either case, so a window that starts hidden has its content when
// it is presented later.
void ShellWindow::show(std::optional<bool> visible) {
  webkit_web_view_load_uri(view_, entry_uri(config_).c_str());
  gtk_widget_show_all(GTK_WIDGET(view_));
  if (visible.value_or(config_.visible)) gtk_widget_show_all(GTK_WIDGET(window_));
}

void ShellWindow::present() { present_window(window_); }

void ShellWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The origin is judged by the address the view shows now, not by anything in the message; with
  // no address the call counts as foreign.
  const char* uri = webkit_web_view_get_uri(view_);
  const CallOrigin origin =
      uri != nullptr && is_app_origin_uri(uri) ? CallOrigin::OwnPages : CallOrigin::Other;
  std::string message = "null";  // what is no object carries no invoke key
  if (jsc_value_is_object(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      message = text;
      // A call may carry a passphrase or a secret key.
      sodium_memzero(text, std::strlen(text));
      g_free(text);
    }
  }
  // The script engine's values are valid only while this handler runs: WebKit
  // may replace its context once the page has been quiet for a while. So an
  // answer ready now is the reply, made here; any later one goes to the page
  // as text through LateAnswers, and neither the reply nor a context is kept.
  struct Pending {
    bool in_handler = true;
    std::optional<std::string> envelope;
  };
  auto pending = std::make_shared<Pending>();
  // Taken before the call is handled: if load 3 asks and load 4 has committed when the answer
  // arrives, deliver() sees that 3 is not 4 and drops it.
  const std::uint64_t load = answers_->page_load();
  std::weak_ptr<const LateAnswers> late = answers_;
  auto deliver = [pending, load, late](const CallAddress& address, std::string envelope) {
    // On the main loop, whichever thread answered: at once when that is here.
    post_to_main([pending, load, late, address, envelope = std::move(envelope)]() mutable {
      if (pending->in_handler) {
        pending->envelope = std::move(envelope);
      } else if (auto answers = late.lock()) {
        answers->deliver(load, address, envelope);
      }
    });
  };
  bridge_.handle_page_call(message, origin, config_.label, std::move(deliver));
  // The bridge has returned by now, so this copy of the message, which may hold the same secrets,
  // can be wiped.
  wipe_text(message);
  // From here on answers take the late route. Clearing the flag before the bridge call would send
  // even an immediate answer that way and leave the reply unused.
  pending->in_handler = false;
  if (!pending->envelope) return;  // the reply is undefined: the answer comes later
  // The answer is built in the context of the incoming value, which is still valid because the
  // handler has not returned.
  JSCValue* answer =
      jsc_value_new_from_json(jsc_value_get_context(value), pending->envelope->c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

}  // namespace tavilund
