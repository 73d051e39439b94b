// The tray icon's menu, kept apart from the tray itself so that it is built
// and its choices are handled without a display.
//
//   start_tray_menu()        the menu the tray starts with
//   build_tray_menu(items)   the menu listing the member's active edits: after
//                            "Refresh files" a separator, "Your active edits (n)"
//                            and one "Check in: <name>" entry for each of the
//                            first ten items (names over 40 bytes of UTF-8
//                            shortened with "…"), then "Quit Tavilund"
//                            with CmdOrCtrl+Q
//   on_tray_menu_choice      what choosing an entry does (events, window)
//   on_tray_icon_click       what a click on the icon does (left release:
//                            toggle the main window)
//
// Labels are plain text; gtk_menu_label() escapes GTK's mnemonic marker so an
// underscore in a file name is shown, not taken as a keyboard shortcut.
//
// TrayHost is what the desktop shell implements: the tray icon's menu and the
// window "main". The shell installs its host in tray_host_slot() once the
// tray exists; until then update_tray_menu answers "tray not initialized".
//
// Thread-safety: the menu functions are pure. TrayHost calls and the choice
// handlers run on the shell's main thread; TrayHostSlot may be read from any
// thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"

namespace tavilund {

// One active edit as the web UI sends it.
struct TrayItem {
  std::string file_id;
  std::string name;
};
const json::Record<TrayItem>& tray_item_record();

struct TrayEntry {
  bool separator = false;
  std::string id;
  std::string label;  // plain text
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+R" (Ctrl here)

  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};
using TrayMenu = std::vector<TrayEntry>;

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Tavilund";
inline constexpr std::string_view kCheckinPrefix = "checkin:";
inline constexpr std::size_t kTrayCheckinLimit = 10;
inline constexpr std::size_t kTrayNameBytes = 40;

TrayMenu start_tray_menu();
TrayMenu build_tray_menu(const std::vector<TrayItem>& items);

// `name` whole when at most 40 bytes, else its longest leading part of at
// most 40 bytes that ends at a character boundary, followed by "…".
std::string shorten_tray_name(std::string_view name);

// `label` for a GTK menu item with mnemonics on: every "_" doubled.
std::string gtk_menu_label(std::string_view label);

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Replaces the tray icon's menu. Ok, or the shell's error text (the old
  // menu then stays).
  virtual Status<std::string> set_menu(const TrayMenu& menu) = 0;
  // The window "main": false when there is none (the other calls then do nothing).
  virtual bool has_main_window() = 0;
  // Whether "main" is visible (a minimised window counts); none when unknown.
  virtual std::optional<bool> main_window_visible() = 0;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void unminimize_main_window() = 0;
  virtual void focus_main_window() = 0;
  // Ends the application with `status`.
  virtual void request_exit(int status) = 0;
};

// Where the shell puts its TrayHost for the commands to find.
class TrayHostSlot {
 public:
  void install(TrayHost* host) {
    std::lock_guard lock(mu_);
    host_ = host;
  }
  TrayHost* current() const {
    std::lock_guard lock(mu_);
    return host_;
  }

 private:
  mutable std::mutex mu_;
  TrayHost* host_ = nullptr;
};
TrayHostSlot& tray_host_slot();

// Chosen entry `id`: "refresh" sends "tray_refresh" (null) then shows and
// focuses "main"; "checkin:<id>" sends "tray_checkin" with <id> then shows
// and focuses; "show" shows, unminimises and focuses; "hide" hides; "quit"
// asks for exit status 0; anything else does nothing.
void on_tray_menu_choice(std::string_view id, TrayHost& host, EventSink& events);

enum class TrayButton { Left, Right, Middle };
// A click on the icon: only a left-button release acts, hiding a visible
// "main" and otherwise showing, unminimising and focusing it.
void on_tray_icon_click(TrayButton button, bool released, TrayHost& host);

}  // namespace tavilund

namespace tavilund::json {
template <>
struct CodecFor<TrayItem> {
  static Record<TrayItem> get() { return tray_item_record(); }
};
}  // namespace tavilund::json
