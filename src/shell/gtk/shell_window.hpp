// The window of the application: one GtkWindow holding one WebKitWebView that
// shows the embedded web UI. The view keeps its website data (local storage
// included) under the user's data folder, navigates only on the application's
// origin, shows WebKit's context menu only over editable fields and offers the
// developer tools only in debug builds. The page's command channel is the
// script message handler "tavilund" with reply; its start-up script is
// injected at document start into the main frame.
//
// Closing the window labelled "main" (its close button, the window manager,
// or the page) only hides it.
//
// Thread-safety: main thread only.
#pragma once

#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/web_view_events.hpp"

namespace tavilund {

struct ShellWindowOptions {
  // The view is controlled by a WebDriver session (test builds only).
  bool automation = false;
};

class ShellWindow {
 public:
  // Every reference must outlive the window (the shell keeps them for the
  // life of the process).
  ShellWindow(WebKitWebContext* context, const AppContext& app, const WindowConfig& config,
              Bridge& bridge, WebViewEvents& events, ShellWindowOptions options);
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Loads the configured entry page and shows the window, unless `visible`
  // (the saved state) or else the configuration says it starts hidden.
  void show(std::optional<bool> visible = std::nullopt);
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }

  // One message posted by the page; answered once, on the main loop.
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  const AppContext& app_;
  const WindowConfig& config_;
  Bridge& bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
};

// The window-event handler's close rule: a close request of the window
// labelled "main" hides it and is consumed (true); any other window's close
// goes on (false).
bool on_close_request(GtkWindow* window, const WindowConfig& config);

// The web context of the application: a persistent website data store under
// the user's data and cache folders, the "tavilund" scheme and, when
// `automation` is set, WebDriver sessions allowed.
WebKitWebContext* create_web_context(const AppContext& app, bool automation);

}  // namespace tavilund
