// Files dragged onto the window, delivered to the page with their absolute
// paths (the web view itself gives the page none):
//
//   "tavilund://drag-enter"  {paths, position: {x, y}}  once per drag, when its
//                            file list is known
//   "tavilund://drag-over"   {position: {x, y}}         while the pointer moves
//   "tavilund://drag-drop"   {paths, position: {x, y}}
//   "tavilund://drag-leave"  null                       the drag left without a drop
//
// Positions are in the view's logical pixels. GTK reports "leave" just before
// "drop" as well, so a leave is held until the main loop's next idle turn
// and dropped when a drop follows. Only drags that carry files (a
// "text/uri-list" of file: URIs) are reported.
//
// The GTK signals are observed, not consumed: the web view still handles
// the drag as it would.
//
// Thread-safety: main thread only.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "commands/event_sink.hpp"

namespace tavilund {

class FileDrops {
 public:
  explicit FileDrops(EventSink& events) : events_(events) {}
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;
  ~FileDrops();

  // Follows the drag signals of `widget` (the web view).
  void attach(GtkWidget* widget);

  // The steps of one drag, as the signals deliver them (also what the test
  // build injects).
  void enter(std::vector<std::string> paths, double x, double y);
  void over(double x, double y);
  void leave();
  void drop(double x, double y);

  // The absolute paths of the file: URIs of a "text/uri-list" text.
  static std::vector<std::string> paths_of_uri_list(const char* text);

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                      guint time, gpointer);
  static gboolean flush_leave(gpointer self);

  void cancel_pending_leave();

  EventSink& events_;
  bool dragging_ = false;  // a drag is over the widget
  bool entered_ = false;   // its enter went out
  std::vector<std::string> paths_;
  double x_ = 0;
  double y_ = 0;
  guint pending_leave_ = 0;  // idle source of a held leave
};

}  // namespace tavilund
