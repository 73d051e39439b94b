// The window-state facility: the main window's size, position, maximized,
// visible, decorations and full-screen state, restored from
// ".window-state.json" (platform/window_state.hpp) when the window is created
// and written back, atomically, when the program ends (quit or restart).
//
// The size and position kept are those of the window's last normal (neither
// maximized nor full-screen) geometry, so a maximized window comes back
// maximized over its old normal size.
//
// Thread-safety: main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform/window_state.hpp"
#include "shell/window_fit.hpp"

namespace tavilund {

class WindowStateKeeper {
 public:
  // `file`: none when the configuration folder is unknown (nothing is kept).
  WindowStateKeeper(std::string label, std::optional<std::filesystem::path> file)
      : label_(std::move(label)), file_(std::move(file)) {}

  // Applies the saved record of the label, if any, to `window` (before it is
  // shown) and starts following its geometry. Returns the saved visibility.
  std::optional<bool> restore(GtkWindow* window);

  // The remembered position, when restore() found a record.
  std::optional<WindowPlace> remembered_place() const { return remembered_; }

  // Writes the window's present state, keeping the other labels' records.
  void save();

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  void note_normal_geometry();

  std::string label_;
  std::optional<std::filesystem::path> file_;
  GtkWindow* window_ = nullptr;
  WindowState normal_{};
  bool maximized_ = false;
  bool fullscreen_ = false;
  std::optional<WindowPlace> remembered_;
};

}  // namespace tavilund
