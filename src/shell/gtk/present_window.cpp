/*
 * Shows and restores the window before asking for focus, because the X11 time is read from its GDK
 * window, which showing creates.
 */
#include "shell/gtk/present_window.hpp"

#include <gdk/gdkx.h>

namespace tavilund {

void present_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
  } else {
    gtk_window_present(window);
  }
}

}  // namespace tavilund
