/*
 * Shows the tray icon through AppIndicator and turns its menu entries into calls on the main
 * window. create() writes the image to the cache folder, builds the indicator around it, installs
 * the start menu and only then makes the icon active. Each menu item carries its entry's id, which
 * on_activate hands to on_tray_menu_choice together with this object as the host to act on.
 * Whether the icon counts as shown combines the last connection signal with a fresh question to
 * the watcher. The window is borrowed, while the indicator, the menu and the accelerator group are
 * owned references.
 */
#include "shell/gtk/tray_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "lib/log.hpp"

namespace tavilund {
namespace {

constexpr const char* kIconName = "tavilund-tray";
constexpr const char* kEntryId = "tavilund-entry-id";

// The window icon as a PNG in a folder of our own, where the indicator looks
// for its image by name. Empty when it could not be written.
std::string write_icon(const AppContext& app) {
  if (app.icon.rgba == nullptr) return {};
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "tavilund", "tray", nullptr);
  std::string result;
  if (g_mkdir_with_parents(folder, 0700) == 0) {
    // The pixbuf wraps the icon's pixels without copying them, so they must stay valid until it is
    // released below. A row is four bytes per pixel: an icon 32 pixels wide has rows of 128 bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(app.icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, app.icon.width,
                                 app.icon.height, app.icon.width * 4, nullptr, nullptr);
    gchar* file = g_strconcat(folder, G_DIR_SEPARATOR_S, kIconName, ".png", nullptr);
    // The folder is returned only after the PNG was saved; otherwise create() sees an empty string
    // and builds the indicator without an image.
    if (gdk_pixbuf_save(pixbuf, file, "png", nullptr, nullptr) != FALSE) result = folder;
    g_free(file);
    g_object_unref(pixbuf);
  }
  g_free(folder);
  return result;
}

// "CmdOrCtrl+Q" → Ctrl+Q, shown beside the entry. The indicator exports the
// menu over D-Bus and only carries shortcuts that are real accelerators of
// the item, so it is added to `group`; the group belongs to no window, so the
// keys themselves do nothing outside the menu.
void show_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
  constexpr std::string_view kPrefix = "CmdOrCtrl+";
  if (accelerator.compare(0, kPrefix.size(), kPrefix) != 0) return;
  const std::string key = accelerator.substr(kPrefix.size());
  // Key names are case-sensitive: "Q" would name the capital letter, so "CmdOrCtrl+Q" is looked up
  // as "q". A rest such as "shift+q" is no key name, gives GDK_KEY_VoidSymbol and leaves the entry
  // without a shortcut.
  gchar* lower = g_ascii_strdown(key.c_str(), -1);
  const guint keyval = gdk_keyval_from_name(lower);
  g_free(lower);
  if (keyval != GDK_KEY_VoidSymbol) {
    gtk_widget_add_accelerator(item, "activate", group, keyval, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
  }
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kWatcherTimeoutMs = 1000;

// The watcher's IsStatusNotifierHostRegistered; false when it cannot be read.
bool watcher_has_host() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // NO_AUTO_START keeps the question from launching a watcher that is not running. The call blocks
  // the main thread, hence the short timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_boolean may only be called on a boolean.
  const bool host =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(const AppContext& app,
                                                                GtkWindow* main_window,
                                                                EventSink& events,
                                                                std::function<void(int)> exit) {
  // The object exists before the indicator because its address is the signal's user data; on an
  // early return its destructor releases whatever was already stored.
  std::unique_ptr<TrayIcon> tray(new TrayIcon(main_window, events, std::move(exit)));
  const std::string icon_folder = write_icon(app);
  AppIndicator* indicator =
      icon_folder.empty() ? app_indicator_new(std::string(kTrayId).c_str(), "",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                          : app_indicator_new_with_path(std::string(kTrayId).c_str(), kIconName,
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        icon_folder.c_str());
  if (indicator == nullptr) return err(std::string("the tray icon could not be created"));
  tray->indicator_ = G_OBJECT(indicator);
  // The title ("Tavilund", the tooltip of status-notifier hosts) is set once
  // a host took the icon. Without one, AppIndicator falls back to an X tray
  // icon, whose window would then carry the main window's title.
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), tray.get());
  // The menu comes before the active status, since AppIndicator does not show an indicator that
  // has no menu.
  TAVI_TRY_VOID(tray->set_menu(start_tray_menu()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
  g_object_unref(accels_);
}

// Follows the connection both ways: a lost watcher clears the flag, and a new connection sets it
// and the title again.
void TrayIcon::on_connection_changed(GObject* indicator, gboolean connected, gpointer self) {
  static_cast<TrayIcon*>(self)->registered_ = connected != FALSE;
  if (connected != FALSE) {
    app_indicator_set_title(APP_INDICATOR(indicator), std::string(kTrayTooltip).c_str());
  }
}

// The flag is tested first, so the blocking question to the bus is skipped while the icon is not
// registered.
bool TrayIcon::shown_by_host() { return registered_ && watcher_has_host(); }

void TrayIcon::on_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kEntryId));
  if (id != nullptr) on_tray_menu_choice(id, *tray, tray->events_);
}

// Builds a complete new menu and then swaps it in, so a menu is never changed entry by entry while
// it is in use. Separators get neither an id nor a handler.
Status<std::string> TrayIcon::set_menu(const TrayMenu& menu) {
  GtkWidget* built = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes it ours, to be held in menu_ until the
  // next swap or the destructor.
  g_object_ref_sink(built);
  for (const TrayEntry& entry : menu) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_mnemonic(gtk_menu_label(entry.label).c_str());
      gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
      // The item owns a copy of the id, freed along with it, so `menu` need not outlive this call.
      g_object_set_data_full(G_OBJECT(item), kEntryId, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
      if (entry.accelerator) show_accelerator(item, accels_, *entry.accelerator);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(built), item);
  }
  gtk_widget_show_all(built);
  // The indicator receives the new menu before the old one is destroyed, so it is not left
  // pointing at a destroyed widget.
  app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(built));
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = built;
  return Unit{};
}

// No value means there is no window, which differs from false for a hidden one.
std::optional<bool> TrayIcon::main_window_visible() {
  if (window_ == nullptr) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

void TrayIcon::show_main_window() {
  if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

void TrayIcon::hide_main_window() {
  if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

void TrayIcon::unminimize_main_window() {
  if (window_ != nullptr) gtk_window_deiconify(window_);
}

void TrayIcon::focus_main_window() {
  if (window_ != nullptr) gtk_window_present(window_);
}

void TrayIcon::request_exit(int status) {
  if (exit_) exit_(status);
}

}  // namespace tavilund
