// The dialog facility: native pickers and questions for the page.
//
//   plugin:dialog|open     {options: {directory, multiple, title?, filters?}}:
//                          GtkFileChooserNative for one file or one folder;
//                          the path or null when cancelled
//   plugin:dialog|save     {options: {defaultPath?, filters?}}: the save
//                          picker (it asks before overwriting); the path or
//                          null. The chosen path joins the SaveGrant.
//   plugin:dialog|confirm  {message, title?, kind?, okLabel?, cancelLabel?}: a
//                          modal question whose buttons read okLabel and
//                          cancelLabel ("Yes" and "No" without them), drawn
//                          in the page's theme; true for okLabel
//
// alert() of the page becomes a native message dialog that returns at once
// (the view's script-dialog signal, see attach_alert_dialogs).
//
// Every dialog is modal to the window it was asked from and answers
// asynchronously from the main loop.
//
// Thread-safety: main thread only. The references must outlive the table.
#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.hpp"
#include "shell/gtk/test_hooks.hpp"
#include "shell/save_grant.hpp"

namespace tavilund {

struct DialogParent {
  GtkWindow* window = nullptr;  // set once the main window exists
  // The page's theme choice ("light", "dark", "system"; none before the page
  // told one): a question is drawn in that theme where it differs from the
  // desktop's.
  std::optional<std::string> theme_choice;
};

void register_dialog_facility(FacilityTable& table, const DialogParent& parent, SaveGrant& grant,
                              const ShellTestHooks* hooks);

// Shows the page's alert() as a native message dialog instead of WebKit's
// in-page one, and lets the page's script go on at once.
void attach_alert_dialogs(WebKitWebView* view, const ShellTestHooks* hooks);

}  // namespace tavilund
