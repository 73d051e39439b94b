/*
 * Restores a window's saved placement and writes it back on save(). restore() applies the entry
 * stored under the label and connects the signals that keep the size, position and state flags
 * current. The normal geometry is tracked apart from the maximized and fullscreen flags, so a
 * window saved while maximized still has a size to return to.
 */
#include "shell/gtk/window_state_keeper.hpp"

#include "lib/log.hpp"

namespace tavilund {

std::optional<bool> WindowStateKeeper::restore(GtkWindow* window) {
  window_ = window;
  std::optional<bool> visible;
  if (file_) {
    const WindowStates states = load_window_states(*file_);
    if (auto it = states.find(label_); it != states.end()) {
      const WindowState& s = it->second;
      gtk_window_set_default_size(window, static_cast<gint>(s.width), static_cast<gint>(s.height));
      gtk_window_move(window, s.x, s.y);
      gtk_window_set_decorated(window, s.decorated ? TRUE : FALSE);
      if (s.maximized) {
        gtk_window_maximize(window);
      } else {
        gtk_window_unmaximize(window);
      }
      if (s.fullscreen) {
        gtk_window_fullscreen(window);
      } else {
        gtk_window_unfullscreen(window);
      }
      // Seeds the tracked values from the file, so a window that stays maximized until save()
      // keeps its stored normal size.
      normal_ = s;
      remembered_ = WindowPlace{s.x, s.y};
      maximized_ = s.maximized;
      fullscreen_ = s.fullscreen;
      visible = s.visible;
    }
  }
  // Without a stored width the default size is used. GTK reports an unset dimension as -1, which
  // becomes 1 here, so the unsigned fields never receive a negative number.
  if (normal_.width == 0) {
    gint w = 0;
    gint h = 0;
    gtk_window_get_default_size(window, &w, &h);
    normal_.width = static_cast<std::uint32_t>(w > 0 ? w : 1);
    normal_.height = static_cast<std::uint32_t>(h > 0 ? h : 1);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  return visible;
}

void WindowStateKeeper::note_normal_geometry() {
  // A maximized or fullscreen window reports the size of that state, which would overwrite the
  // normal one.
  if (window_ == nullptr || maximized_ || fullscreen_) return;
  gint w = 0;
  gint h = 0;
  gint x = 0;
  gint y = 0;
  gtk_window_get_size(window_, &w, &h);
  gtk_window_get_position(window_, &x, &y);
  if (w > 0 && h > 0) {
    normal_.width = static_cast<std::uint32_t>(w);
    normal_.height = static_cast<std::uint32_t>(h);
  }
  normal_.x = x;
  normal_.y = y;
}

gboolean WindowStateKeeper::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowStateKeeper*>(self)->note_normal_geometry();
  // FALSE lets the event go on to GTK's other handlers.
  return FALSE;
}

gboolean WindowStateKeeper::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* keeper = static_cast<WindowStateKeeper*>(self);
  const auto state = event->new_window_state;
  keeper->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  keeper->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void WindowStateKeeper::save() {
  if (!file_ || window_ == nullptr) return;
  note_normal_geometry();
  WindowState now = normal_;
  now.maximized = maximized_;
  now.fullscreen = fullscreen_;
  now.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  now.decorated = gtk_window_get_decorated(window_) != FALSE;
  // The file is read again and only this label's entry is replaced, so the entries of other
  // windows survive.
  WindowStates states = load_window_states(*file_);
  states[label_] = now;
  if (!save_window_states(*file_, states).ok()) {
    log_line("the window state could not be saved");
  }
}

}  // namespace tavilund
