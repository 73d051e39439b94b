/*
 * Replaces native dialogs with scripted answers and feeds synthetic drags, close requests and key
 * presses into the running GTK application. automation_hooks gathers this into one ShellTestHooks:
 * a dialog callback that reads its script on each call, and a callback that registers the
 * commands. The drag command plays its steps directly on FileDrops, while the two window commands
 * only start a timer, whose callback later finds the web view's window and passes it an event.
 */
#include "shell/app/automation_hooks.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/file_drops.hpp"

namespace tavilund {
namespace {

// An empty optional means that no script is set; a JSON null means that a script is set but holds
// no answer for this kind.
std::optional<nlohmann::json> scripted_answer(const DialogRequest& request) {
  const char* script = std::getenv("TAVILUND_TEST_DIALOGS");
  if (script == nullptr || *script == '\0') return std::nullopt;
  // The request is logged before the script is read, so a dialog leaves its line even when the
  // script is missing or malformed.
  if (const char* log = std::getenv("TAVILUND_TEST_DIALOG_LOG"); log != nullptr && *log != '\0') {
    std::ofstream out(log, std::ios::app);
    out << nlohmann::json{{"kind", request.kind}, {"details", request.details}}.dump() << '\n';
  }
  std::ifstream in(script);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, a parse failure yields a discarded value, which is not an object
  // and so ends in the null answer below.
  const nlohmann::json answers = nlohmann::json::parse(text, nullptr, false);
  if (!answers.is_object()) return nlohmann::json(nullptr);
  auto it = answers.find(request.kind);
  return it == answers.end() ? nlohmann::json(nullptr) : *it;
}

void add_drop_command(CommandRegistry& registry, FileDrops& drops) {
  registry.add_in_place("automation_drop", [&drops](Args& args) {
    auto paths = args.get<std::vector<std::string>>("paths");
    auto x = args.get<int>("x");
    auto y = args.get<int>("y");
    auto outcome = args.get<std::string>("outcome");
    // The arguments are read before this lambda is made and moved into it, so it owns them; drops
    // is held by reference and must outlive the registered command.
    return [&drops, paths = std::move(paths), x, y,
            outcome = std::move(outcome)](CommandContext&) -> CommandResult {
      // Each step moves one pixel on: for x = 10, y = 20 the drag enters at 10,20, moves to 11,21
      // and drops at 12,22. Only enter is given the paths, so the drop relies on FileDrops still
      // having them after leave.
      drops.enter(paths, x, y);
      drops.over(x + 1, y + 1);
      drops.leave();
      if (outcome == "drop") drops.drop(x + 2, y + 2);
      return CommandJson(nullptr);
    };
  });
}

// What the window manager does for the close button or Alt+F4: a delete
// event on the application's window (the toplevel holding the web view).
gboolean deliver_close_request(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // Skips toplevels that hold something other than a web view, and windows not yet realised,
    // which have no GdkWindow to address.
    if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child) || surface == nullptr) continue;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // Frees the list only; the windows in it are not owned by the caller.
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

// Ctrl+Q as the window gets it from the keyboard: a key press on the
// application's window, which GTK hands to the window's shortcuts first.
gboolean deliver_quit_key(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child) || surface == nullptr) continue;
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = GDK_CONTROL_MASK;
    event->key.keyval = GDK_KEY_q;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // A keyval may sit on several keys, and the first entry is used. If the keymap has none,
    // hardware_keycode stays 0 and the event is still sent.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_q, &keys,
                                          &count) != FALSE &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    // A newly made event names no device, so the default seat's keyboard is set as its source.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_list_free(windows);
  // Ends the timer after one run; otherwise the key press would repeat every 500 ms.
  return G_SOURCE_REMOVE;
}

// Answers first, then delivers the event: it may end the process.
constexpr guint kDeliveryDelayMs = 500;

void add_window_commands(CommandRegistry& registry) {
  registry.add_in_place("automation_close_window", [](Args&) {
    return [](CommandContext&) -> CommandResult {
      g_timeout_add(kDeliveryDelayMs, deliver_close_request, nullptr);
      return CommandJson(nullptr);
    };
  });
  registry.add_in_place("automation_quit_key", [](Args&) {
    return [](CommandContext&) -> CommandResult {
      g_timeout_add(kDeliveryDelayMs, deliver_quit_key, nullptr);
      return CommandJson(nullptr);
    };
  });
}

}  // namespace

ShellTestHooks automation_hooks() {
  ShellTestHooks hooks;
  hooks.dialog_answer = scripted_answer;
  hooks.add_commands = [](CommandRegistry& registry, FileDrops& drops) {
    add_drop_command(registry, drops);
    add_window_commands(registry);
  };
  return hooks;
}

}  // namespace tavilund
