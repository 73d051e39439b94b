// The tray icon: an AppIndicator (StatusNotifierItem) with the id
// "main-tray", the title "Tavilund", the window icon as its image, and the
// menu of commands/tray_menu.hpp. It is the TrayHost of the application:
// update_tray_menu replaces its menu, and its entries act on the window
// "main" through on_tray_menu_choice.
//
// Whether the icon is really on screen (shown_by_host) decides what closing
// the main window does (shell/close_rule.hpp): it is, while the icon is
// registered with the status-notifier watcher of the session bus and that
// watcher reports a host (a panel) that draws it.
//
// AppIndicator shows the menu on any click and does not report a primary
// click on the icon, so the left-click toggle of the window is reached
// through the menu's "Show window" / "Hide window" entries here.
//
// Thread-safety: main thread only (TrayHost calls arrive there).
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "commands/event_sink.hpp"
#include "commands/tray_menu.hpp"
#include "shell/app_context.hpp"

namespace tavilund {

class TrayIcon final : public TrayHost {
 public:
  // `main_window` may be null (the window operations then do nothing);
  // `exit` ends the application with a status. Builds the icon with the start
  // menu; fails with the reason when the icon cannot be created.
  static Result<std::unique_ptr<TrayIcon>, std::string> create(const AppContext& app,
                                                               GtkWindow* main_window,
                                                               EventSink& events,
                                                               std::function<void(int)> exit);
  ~TrayIcon() override;

  Status<std::string> set_menu(const TrayMenu& menu) override;
  bool has_main_window() override { return window_ != nullptr; }
  std::optional<bool> main_window_visible() override;
  void show_main_window() override;
  void hide_main_window() override;
  void unminimize_main_window() override;
  void focus_main_window() override;
  void request_exit(int status) override;

  // True while a status-notifier host shows the icon; asks the watcher (at
  // most one second) each time, since hosts come and go.
  bool shown_by_host();

 private:
  TrayIcon(GtkWindow* window, EventSink& events, std::function<void(int)> exit)
      : window_(window), events_(events), exit_(std::move(exit)), accels_(gtk_accel_group_new()) {}
  static void on_activate(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(GObject* indicator, gboolean connected, gpointer self);

  GtkWindow* window_;
  EventSink& events_;
  std::function<void(int)> exit_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accels_;    // the menu entries' shortcuts, shown beside them
  bool registered_ = false;  // the watcher took the icon
};

}  // namespace tavilund
