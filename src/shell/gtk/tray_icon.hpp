// The tray icon: an AppIndicator (StatusNotifierItem) with the id
// "main-tray", the title "Tavilund", the window icon as its image, and the
// menu of commands/tray_menu.hpp. It is the TrayHost of the application:
// update_tray_menu replaces its menu, and its entries act on the window
// "main" through on_tray_menu_choice.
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

 private:
  TrayIcon(GtkWindow* window, EventSink& events, std::function<void(int)> exit)
      : window_(window), events_(events), exit_(std::move(exit)), accels_(gtk_accel_group_new()) {}
  static void on_activate(GtkMenuItem* item, gpointer self);

  GtkWindow* window_;
  EventSink& events_;
  std::function<void(int)> exit_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accels_;  // the menu entries' shortcuts, shown beside them
};

}  // namespace tavilund
