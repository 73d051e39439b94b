/*
 * Chooses the monitor a window will open on, has fit_window compute a frame and minimum size for
 * its work area, and applies them to the window.
 */
#include "shell/gtk/fit_to_screen.hpp"

namespace tavilund {
namespace {

GdkMonitor* opening_monitor(GdkDisplay* display, std::optional<WindowPlace> place, int width,
                            int height) {
  GdkMonitor* monitor = nullptr;
  if (place) {
    // The window's centre decides: a place of (1900, 100) with size 800 by 600 looks up (2300,
    // 400), so a window that straddles two monitors belongs to the one under its middle.
    monitor =
        gdk_display_get_monitor_at_point(display, place->x + width / 2, place->y + height / 2);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

}  // namespace

void fit_to_screen(GtkWindow* window, std::optional<WindowPlace> place, int min_width,
                   int min_height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  gint width = 0;
  gint height = 0;
  gtk_window_get_default_size(window, &width, &height);
  // GTK reports -1 for a default size that was not set, so the caller must set one first or
  // nothing is fitted.
  if (display == nullptr || width <= 0 || height <= 0) return;
  GdkMonitor* monitor = opening_monitor(display, place, width, height);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return;
  const WindowFit fit = fit_window(width, height, place, min_width, min_height,
                                   {area.x, area.y, area.width, area.height});
  GdkGeometry hints{};
  hints.min_width = fit.min_width;
  hints.min_height = fit.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window, fit.frame.width, fit.frame.height);
  gtk_window_move(window, fit.frame.x, fit.frame.y);
}

}  // namespace tavilund
