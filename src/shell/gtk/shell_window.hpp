// The window of the application: one GtkWindow holding one WebKitWebView that
// shows the embedded web UI. The view keeps its website data (local storage
// included) under the user's data folder, navigates only on the application's
// origin, shows WebKit's context menu only over editable fields and offers the
// developer tools only in debug builds. The page's command channel is the
// script message handler "tavilund" with reply; its start-up script is
// injected at document start into the main frame. An answer ready while the
// handler runs is the message's reply; a later one reaches the page of the
// load that asked through shell/gtk/late_answers.hpp.
//
// Closing the window labelled "main" (its close button, the window manager,
// or the page) hides it while the tray icon is shown by a desktop host and
// otherwise quits the application (shell/close_rule.hpp); Ctrl+Q in the
// window quits. Both quit through the exit the shell sets with set_exits.
//
// Before the page paints, the window and the view show the page's background
// of the theme the page will choose (shell/theme_background.hpp).
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/late_answers.hpp"
#include "shell/gtk/web_view_events.hpp"

namespace tavilund {

struct ShellWindowOptions {
  // The view is controlled by a WebDriver session (test builds only).
  bool automation = false;
  // The page's theme choice from its last run (shell/window_theme.hpp); none:
  // the system's preference.
  std::optional<std::string> theme_choice;
};

class ShellWindow {
 public:
  // Every reference must outlive the window (the shell keeps them for the
  // life of the process).
  ShellWindow(WebKitWebContext* context, const AppContext& app, const WindowConfig& config,
              Bridge& bridge, WebViewEvents& events, const ShellWindowOptions& options);
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Loads the configured entry page and shows the window, unless `visible`
  // (the saved state) or else the configuration says it starts hidden.
  void show(std::optional<bool> visible = std::nullopt);
  // Paints the window and the view in the page's background of `choice`
  // ("light", "dark"; anything else, or none, follows the system), which
  // shows until the page paints and wherever it does not.
  void paint_theme(const std::optional<std::string>& choice);
  // Shows the window (also when hidden or minimised) and gives it the focus.
  void present();
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const WindowConfig& config() const { return config_; }

  // How closing and Ctrl+Q end the application: `tray_shown` tells whether
  // a desktop host shows the tray icon now, `exit` ends the application with
  // a status. Until they are set, a close request of "main" is consumed and
  // changes nothing.
  void set_exits(std::function<bool()> tray_shown, std::function<void(int)> exit);
  // Ends the application with status 0 (Ctrl+Q).
  void quit();

  // A close request (the close button, the window manager, the page): true
  // when it was handled here, false when the window may close.
  bool request_close();

  // One message posted by the page; answered once, on the main loop.
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  const AppContext& app_;
  const WindowConfig& config_;
  Bridge& bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  GtkCssProvider* background_ = nullptr;
  std::shared_ptr<const LateAnswers> answers_;
  std::function<bool()> tray_shown_;
  std::function<void(int)> exit_;
};

// The web context of the application: a persistent website data store under
// the user's data and cache folders, the "tavilund" scheme and, when
// `automation` is set, WebDriver sessions allowed.
WebKitWebContext* create_web_context(const AppContext& app, bool automation);

}  // namespace tavilund
