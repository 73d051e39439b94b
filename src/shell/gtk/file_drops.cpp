/*
 * Turns GTK's drag signals into the page's drag events. Motion marks a drag as running, but the
 * page hears of it only once the file list arrives in on_data, which calls enter; until then over
 * just records the position. Leaving queues an idle callback, which a drop or a new enter cancels.
 * `dragging_` follows the pointer, while `entered_` says whether the page still awaits a leave or
 * drop, so the two can differ.
 */
#include "shell/gtk/file_drops.hpp"

#include <nlohmann/json.hpp>

namespace tavilund {
namespace {

constexpr const char* kUriList = "text/uri-list";

nlohmann::ordered_json position(double x, double y) { return {{"x", x}, {"y", y}}; }

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    // Interned atoms are equal exactly when their names are, so comparing the pointers is enough.
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  }
  return false;
}

}  // namespace

// A queued idle callback holds `this` and would otherwise run on a destroyed object.
FileDrops::~FileDrops() { cancel_pending_leave(); }

std::vector<std::string> FileDrops::paths_of_uri_list(const char* text) {
  std::vector<std::string> paths;
  if (text == nullptr) return paths;
  gchar** uris = g_uri_list_extract_uris(text);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);  // file: URIs only
    // Entries that are not file: URIs give null and are skipped, so a mixed list keeps only its
    // local files; g_free accepts null.
    if (path != nullptr && g_path_is_absolute(path)) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

void FileDrops::attach(GtkWidget* widget) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), this);
}

void FileDrops::cancel_pending_leave() {
  if (pending_leave_ != 0) {
    g_source_remove(pending_leave_);
    pending_leave_ = 0;
  }
}

void FileDrops::enter(std::vector<std::string> paths, double x, double y) {
  cancel_pending_leave();
  dragging_ = true;
  entered_ = true;
  paths_ = std::move(paths);
  x_ = x;
  y_ = y;
  nlohmann::ordered_json payload = {{"paths", paths_}, {"position", position(x, y)}};
  events_.emit("tavilund://drag-enter", payload);
}

void FileDrops::over(double x, double y) {
  // Recorded even before the enter went out, because on_data may need it as the starting position.
  x_ = x;
  y_ = y;
  if (!entered_) return;
  events_.emit("tavilund://drag-over", {{"position", position(x, y)}});
}

void FileDrops::leave() {
  dragging_ = false;
  // A second leave must not queue another source: the first one's id would be overwritten and
  // could no longer be cancelled.
  if (!entered_ || pending_leave_ != 0) return;
  // Held: a drop may follow in this same turn of the loop.
  pending_leave_ = g_idle_add(flush_leave, this);
}

gboolean FileDrops::flush_leave(gpointer self) {
  auto* drops = static_cast<FileDrops*>(self);
  // Cleared first because returning G_SOURCE_REMOVE ends this source; a later cancel would
  // otherwise try to remove an id that is gone.
  drops->pending_leave_ = 0;
  if (drops->entered_) {
    drops->entered_ = false;
    drops->paths_.clear();
    drops->events_.emit("tavilund://drag-leave", nullptr);
  }
  return G_SOURCE_REMOVE;
}

void FileDrops::drop(double x, double y) {
  cancel_pending_leave();
  dragging_ = false;
  // Without an enter the page knows nothing of this drag, so its drop is not reported either.
  if (!entered_) return;
  entered_ = false;
  nlohmann::ordered_json payload = {{"paths", paths_}, {"position", position(x, y)}};
  paths_.clear();
  events_.emit("tavilund://drag-drop", payload);
}

gboolean FileDrops::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                              gpointer self) {
  auto* drops = static_cast<FileDrops*>(self);
  if (!offers_uri_list(context)) return FALSE;
  if (!drops->dragging_) {
    // The paths arrive with the view's own request for the drag's data.
    drops->cancel_pending_leave();
    drops->dragging_ = true;
    drops->entered_ = false;
  }
  drops->over(x, y);
  return FALSE;  // the view handles the drag as usual
}

void FileDrops::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  static_cast<FileDrops*>(self)->leave();
}

gboolean FileDrops::on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
  static_cast<FileDrops*>(self)->drop(x, y);
  return FALSE;
}

void FileDrops::on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint,
                        guint, gpointer self) {
  auto* drops = static_cast<FileDrops*>(self);
  // The data can be delivered more than once in a drag; only the first usable list makes an enter.
  if (data == nullptr || drops->entered_) return;
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriList)) return;
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (raw == nullptr || length <= 0) return;
  const std::string text(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length));
  auto paths = paths_of_uri_list(text.c_str());
  if (paths.empty()) return;
  // x and y of this signal are 0 for data fetched during motion: keep the
  // pointer's last position then.
  const bool has_position = x != 0 || y != 0;
  // With the last motion at (120, 80), a signal at (0, 0) enters at (120, 80), while one at (0,
  // 35) is used as it is.
  drops->enter(std::move(paths), has_position ? x : drops->x_, has_position ? y : drops->y_);
}

}  // namespace tavilund
