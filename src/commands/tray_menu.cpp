/*
 * Builds the tray menu as a plain list of entries and turns chosen entries and icon clicks into
 * page events and window calls. The entry ids join the two halves: build_tray_menu writes a file's
 * id behind kCheckinPrefix, and on_tray_menu_choice cuts the prefix off again to tell the page
 * which file is meant. The window is reached only through the TrayHost passed in.
 */
#include "commands/tray_menu.hpp"

#include "lib/utf8.hpp"

namespace tavilund {
namespace {

TrayEntry item(std::string id, std::string label, bool enabled = true,
               std::optional<std::string> accelerator = std::nullopt) {
  return TrayEntry{false, std::move(id), std::move(label), enabled, std::move(accelerator)};
}
TrayEntry separator() { return TrayEntry{true, {}, {}, true, std::nullopt}; }

// Rows up to "Refresh files", shared by every menu.
TrayMenu head() {
  return {item("header", "Tavilund", false), separator(), item("show", "Show window"),
          item("hide", "Hide window"), item("refresh", "Refresh files", true, "CmdOrCtrl+R")};
}

// Does not unminimise the window, unlike the "show" entry and a click on the icon.
void show_and_focus(TrayHost& host) {
  if (!host.has_main_window()) return;
  host.show_main_window();
  host.focus_main_window();
}

}  // namespace

const json::Record<TrayItem>& tray_item_record() {
  static const auto record = json::Record<TrayItem>("TrayItem")
                                 .field("file_id", &TrayItem::file_id)
                                 .field("name", &TrayItem::name);
  return record;
}

TrayMenu start_tray_menu() {
  TrayMenu menu = head();
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit Tavilund"));
  return menu;
}

TrayMenu build_tray_menu(const std::vector<TrayItem>& items) {
  // With no items the heading and its separator are left out, so the menu has the same rows as the
  // starting one.
  TrayMenu menu = head();
  if (!items.empty()) {
    menu.push_back(separator());
    menu.push_back(
        item("active_header", "Your active edits (" + std::to_string(items.size()) + ")", false));
    // The heading counts all items, but only the first kTrayCheckinLimit get a row: twelve edits
    // show "(12)" above ten entries.
    for (std::size_t i = 0; i < items.size() && i < kTrayCheckinLimit; ++i) {
      menu.push_back(item(std::string(kCheckinPrefix) + items[i].file_id,
                          "Check in: " + shorten_tray_name(items[i].name)));
    }
  }
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit Tavilund", true, "CmdOrCtrl+Q"));
  return menu;
}

std::string shorten_tray_name(std::string_view name) {
  if (name.size() <= kTrayNameBytes) return std::string(name);
  // The cut falls back to a character boundary so that no UTF-8 sequence is split. A name of 39
  // ASCII bytes and one two-byte character has 41 bytes; it is cut to 39, and the three-byte
  // ellipsis makes 42, so the result can exceed kTrayNameBytes.
  return std::string(name.substr(0, utf8::prefix_length(name, kTrayNameBytes))) + "\u2026";
}

std::string gtk_menu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

TrayHostSlot& tray_host_slot() {
  // Created on the first call, which C++ makes safe between threads, and then shared by the shell
  // and the commands.
  static TrayHostSlot slot;
  return slot;
}

void on_tray_menu_choice(std::string_view id, TrayHost& host, EventSink& events) {
  if (id == "refresh") {
    // Sent before the window is looked for, so the event goes out even when there is no main
    // window.
    events.emit("tray_refresh", nullptr);
    show_and_focus(host);
  } else if (id == "show") {
    if (!host.has_main_window()) return;
    host.show_main_window();
    host.unminimize_main_window();
    host.focus_main_window();
  } else if (id == "hide") {
    if (host.has_main_window()) host.hide_main_window();
  } else if (id == "quit") {
    host.request_exit(0);
  } else if (id.size() >= kCheckinPrefix.size() &&
             id.substr(0, kCheckinPrefix.size()) == kCheckinPrefix) {
    // "checkin:abc" sends "abc".
    events.emit("tray_checkin", std::string(id.substr(kCheckinPrefix.size())));
    show_and_focus(host);
  }
}

void on_tray_icon_click(TrayButton button, bool released, TrayHost& host) {
  if (button != TrayButton::Left || !released) return;
  if (!host.has_main_window()) return;
  // An unknown visibility does not equal true, so it takes the showing path. A minimised window
  // counts as visible and is hidden by the first click.
  if (host.main_window_visible() == std::optional<bool>(true)) {
    host.hide_main_window();
    return;
  }
  host.show_main_window();
  host.unminimize_main_window();
  host.focus_main_window();
}

}  // namespace tavilund
