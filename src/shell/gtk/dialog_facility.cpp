/*
 * Turns the page's dialog calls into native GTK dialogs and sends the user's choice back through
 * the call's responder. A call first has its arguments read, then may be answered by a test hook;
 * otherwise a dialog is shown and the function returns while it is still open. The responder waits
 * on the heap as the signal's data until the response handler takes it back, answers and frees it.
 * Save paths also join the shared grant before the answer goes out. The page's alerts take a
 * shorter path, since they have no answer to deliver.
 */
#include "shell/gtk/dialog_facility.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "commands/call_errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/log.hpp"
#include "shell/facility_records.hpp"
#include "shell/theme_background.hpp"

namespace tavilund {
namespace {

constexpr const char* kDefaultTitle = "Tavilund";

// The call's "options" as given (an empty object when missing or null), for
// the test build's scripted answers.
const nlohmann::json& options_of(const nlohmann::json& args) {
  // Static because a reference is returned: a local empty object would be gone by the time the
  // caller reads it.
  static const nlohmann::json kNone = nlohmann::json::object();
  auto it = args.find("options");
  return it != args.end() && !it->is_null() ? *it : kNone;
}

// The call's "options" read through `record`; the refusal names the command.
template <typename T>
Result<T, CommandError> read_options(const nlohmann::json& args, const json::Record<T>& record,
                                     std::string_view command) {
  auto read = json::read_arg(options_of(args), record);
  if (!read.ok()) {
    return err(invalid_call(argument_error_text(command, "options", std::move(read).error())));
  }
  return std::move(read).value();
}

// "*.csv" matching any case of the extension: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Each letter becomes a two-letter set and other characters stay: "mp3" gives "*.[mM][pP]3", and
  // "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
  std::string pattern = "*.";
  for (const char c : extension) {
    // isalpha and its relatives are undefined for negative values, which a plain char can hold for
    // bytes outside ASCII.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Inside brackets a wildcard matches only itself, so "a?" gives "*.[aA][?]".
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::optional<std::vector<DialogFilter>>& filters) {
  if (!filters) return;
  for (const DialogFilter& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& extension : f.extensions) {
      // Handled apart because any_case_pattern would turn "*" into "*.[*]", which matches only
      // names that end in a literal ".*".
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A scripted answer of the test build, when it has one for this dialog.
std::optional<nlohmann::json> scripted(const ShellTestHooks* hooks, const char* kind,
                                       nlohmann::json details) {
  // An empty result sends the caller on to the real dialog; a hook that returns JSON null still
  // counts as an answer.
  if (hooks == nullptr || !hooks->dialog_answer) return std::nullopt;
  return hooks->dialog_answer(DialogRequest{kind, std::move(details)});
}

CommandJson to_command_json(const nlohmann::json& value) {
  // Converts through serialized text, so no direct conversion between the two JSON types is relied
  // on.
  return CommandJson::parse(value.dump());
}

// What one open picker needs to answer its call. show_chooser gives it up to the signal and
// on_chooser_response owns it again.
struct ChooserCall {
  Responder respond;
  SaveGrant* grant = nullptr;  // set for the save picker
  bool multiple = false;
};

// Takes ownership of a GLib string and frees it; null becomes an empty path, which the single-file
// branch treats as no choice.
std::string take_path(gchar* file) {
  std::string path = file != nullptr ? file : "";
  g_free(file);
  return path;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owned again from here, so the call's state is freed on return. This relies on the handler
  // running once per picker.
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  // Null stays the answer for every response other than accept, and for an accepted single choice
  // without a local path.
  CommandJson answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = CommandJson::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        answer.push_back(take_path(static_cast<gchar*>(f->data)));
      }
      // Frees only the list nodes; take_path has already freed each string.
      g_slist_free(files);
    } else {
      std::string path = take_path(gtk_file_chooser_get_filename(chooser));
      if (!path.empty()) {
        // Granted before the answer goes out, so a write the page sends on receiving the path
        // finds it allowed.
        if (call->grant != nullptr) call->grant->allow(path);
        answer = path;
      }
    }
  }
  // Drops the reference held since the picker was created; nothing else here keeps it, so `dialog`
  // must not be used afterwards.
  g_object_unref(dialog);
  call->respond(std::move(answer));
}

void show_chooser(GtkFileChooserNative* native, std::unique_ptr<ChooserCall> call) {
  // From here only the response handler frees the call, so it must be connected before the picker
  // is shown.
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), call.release());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void open_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                 const ShellTestHooks* hooks) {
  auto read = read_options(args, open_dialog_options_record(), "open");
  // Bad options are refused before the test hook is asked, so scripted runs see the same argument
  // errors as real ones.
  if (!read.ok()) return respond(err(std::move(read).error()));
  const OpenDialogOptions& options = read.value();
  const bool directory = options.directory;
  const bool multiple = options.multiple;
  if (auto answer = scripted(hooks, "open", options_of(args))) {
    return respond(to_command_json(*answer));
  }
  const std::string title = options.title.value_or(directory ? "Select folder" : "Open file");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  // Filters describe file names, so the folder picker goes without them.
  if (!directory) add_filters(chooser, options.filters);
  show_chooser(native,
               std::make_unique<ChooserCall>(ChooserCall{std::move(respond), nullptr, multiple}));
}

void save_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                 SaveGrant& grant, const ShellTestHooks* hooks) {
  auto read = read_options(args, save_dialog_options_record(), "save");
  if (!read.ok()) return respond(err(std::move(read).error()));
  const SaveDialogOptions& options = read.value();
  if (auto answer = scripted(hooks, "save", options_of(args))) {
    // Grants the scripted path as on_chooser_response does for a picked one; a null answer stands
    // for a cancelled picker and grants nothing.
    if (answer->is_string()) grant.allow(answer->get<std::string>());
    return respond(to_command_json(*answer));
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(options.title.value_or("Save file").c_str(), parent.window,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string suggested = options.default_path.value_or("");
  if (!suggested.empty()) {
    gchar* base = g_path_get_basename(suggested.c_str());
    // The suggestion is split because the chooser takes folder and name separately.
    // "/data/out/report.csv" opens in "/data/out" with the name "report.csv"; a relative
    // "out/report.csv" sets only the name and leaves the folder to GTK.
    if (g_path_is_absolute(suggested.c_str())) {
      gchar* folder = g_path_get_dirname(suggested.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      g_free(folder);
    }
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  add_filters(chooser, options.filters);
  // The grant pointer is what makes the shared response handler record the chosen path; the open
  // picker passes null there.
  show_chooser(native,
               std::make_unique<ChooserCall>(ChooserCall{std::move(respond), &grant, false}));
}

GtkMessageType message_type(ConfirmKind kind) {
  switch (kind) {
    case ConfirmKind::Info:
      return GTK_MESSAGE_INFO;
    case ConfirmKind::Warning:
      return GTK_MESSAGE_WARNING;
    case ConfirmKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  // Reached only by a value outside the enumerators, which the switch has no case for.
  return GTK_MESSAGE_INFO;
}

// A modal message dialog showing `message` as plain text.
GtkWidget* message_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                          GtkMessageType type, GtkButtonsType buttons) {
  // "%s" keeps the message plain text whatever characters it holds.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// Shows `dialog` with the keyboard's focus in it (on its first button, the
// cancelling one), also where no window manager hands the focus over, and
// with that focus drawn from the start, not only once a key was pressed in
// it: Enter answers with the button that shows it.
void present_focused(GtkWidget* dialog) {
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
}

// A button's text as GTK shows it: an underscore stands for itself, not for
// a mnemonic.
std::string button_text(const std::string& label) {
  // Doubling does this: "save_all" becomes "save__all", which GTK draws with a single underscore.
  std::string out;
  for (const char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A provider added to one style context does not reach the widget's children, so the tree is
// walked. The signature is that of a GtkCallback, which lets the function pass itself to forall;
// forall also visits a container's internal children.
void add_provider_to_tree(GtkWidget* widget, gpointer provider) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 static_cast<GtkStyleProvider*>(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), add_provider_to_tree, provider);
  }
}

// Draws `dialog` (with everything in it) in the page's light or dark theme
// where the desktop's differs: the desktop theme's other variant over it.
// With the choice "system", or none yet, it stays as the desktop draws it.
void follow_page_theme(GtkWidget* dialog, const std::optional<std::string>& choice) {
  // Any other text, not just "system", also leaves the dialog unchanged.
  if (!choice || (*choice != "dark" && *choice != "light")) return;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // g_object_get returns a new copy of the string, hence the g_free once `theme` holds it.
  g_object_get(gtk_widget_get_settings(dialog), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &name, nullptr);
  const std::string theme = name != nullptr && *name != '\0' ? name : "Adwaita";
  g_free(name);
  const char* env = g_getenv("GTK_THEME");
  const bool desktop_dark =
      system_prefers_dark(prefer_dark != FALSE, theme, env != nullptr ? env : "");
  const bool dark = *choice == "dark";
  // Only a difference needs work: with a dark desktop and the choice "light", the theme's default
  // variant is laid over the dialog; with "dark" nothing is added.
  if (dark == desktop_dark) return;
  // Owned by GTK (a theme loaded once), never freed here.
  GtkCssProvider* variant = gtk_css_provider_get_named(theme.c_str(), dark ? "dark" : nullptr);
  if (variant != nullptr) add_provider_to_tree(dialog, variant);
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the responder allocated in confirm_dialog, so it is freed after its one answer.
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  // The dialog is gone before the page hears the answer. Closing it without a button gives a
  // response other than YES and so counts as false.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*respond)(CommandJson(response == GTK_RESPONSE_YES));
}

void confirm_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                    const ShellTestHooks* hooks) {
  // Read from the top level of `args`, unlike the pickers, whose fields sit under "options".
  auto read = json::read_arg(args, confirm_args_record());
  if (!read.ok()) {
    return respond(err(invalid_call("invalid args for command `confirm`: " + read.error())));
  }
  const ConfirmArgs& call = read.value();
  const std::string& message = call.message;
  const std::string title = call.title.value_or(kDefaultTitle);
  const ConfirmKind kind = call.kind.value_or(ConfirmKind::Info);
  // The buttons name what they do where the page says so ("Discard",
  // "Cancel"); "Yes" and "No" otherwise.
  const std::string ok = call.ok_label.value_or("Yes");
  const std::string cancel = call.cancel_label.value_or("No");
  if (auto answer = scripted(hooks, "confirm",
                             {{"message", message},
                              {"title", title},
                              {"kind", confirm_kind_codec().name_of(kind)},
                              {"ok", ok},
                              {"cancel", cancel}})) {
    // Only a JSON true confirms; false, null or a value of another type answers false instead of
    // throwing in get.
    return respond(CommandJson(answer->is_boolean() && answer->get<bool>()));
  }
  GtkWidget* dialog =
      message_dialog(parent.window, title, message, message_type(kind), GTK_BUTTONS_NONE);
  // The cancelling button must be added first: present_focused relies on the focus landing on the
  // first one, so a stray Enter does not confirm.
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(cancel).c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(ok).c_str(), GTK_RESPONSE_YES);
  // Called once both buttons exist, because the provider reaches only widgets already in the tree.
  follow_page_theme(dialog, parent.theme_choice);
  g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response),
                   new Responder(std::move(respond)));
  present_focused(dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  // FALSE leaves the page's other script dialogs, such as confirm() and prompt(), to WebKit.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const auto* hooks = static_cast<const ShellTestHooks*>(data);
  const char* text = webkit_script_dialog_get_message(dialog);
  const std::string message = text != nullptr ? text : "";
  // Only the presence of an answer matters here; its value is ignored, as alert() returns nothing.
  if (scripted(hooks, "message", {{"message", message}})) return TRUE;
  // For a view outside any window this returns the topmost widget, which may not be a window,
  // hence the check below.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* shown = message_dialog(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, kDefaultTitle,
                                    message, GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
  // The signal's first argument is the dialog itself, so gtk_widget_destroy can serve directly as
  // the handler.
  g_signal_connect(shown, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  present_focused(shown);
  // Handled: WebKit's own dialog is not shown and alert() returns at once.
  return TRUE;
}

}  // namespace

void register_dialog_facility(FacilityTable& table, const DialogParent& parent, SaveGrant& grant,
                              const ShellTestHooks* hooks) {
  // `parent` is captured by reference so that a window or theme choice set after registration is
  // seen by later calls.
  table.add("plugin:dialog|open", [&parent, hooks](const nlohmann::json& args, Responder r) {
    open_dialog(args, std::move(r), parent, hooks);
  });
  table.add("plugin:dialog|save",
            [&parent, &grant, hooks](const nlohmann::json& args, Responder r) {
              save_dialog(args, std::move(r), parent, grant, hooks);
            });
  table.add("plugin:dialog|confirm", [&parent, hooks](const nlohmann::json& args, Responder r) {
    confirm_dialog(args, std::move(r), parent, hooks);
  });
}

void attach_alert_dialogs(WebKitWebView* view, const ShellTestHooks* hooks) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog),
                   const_cast<ShellTestHooks*>(hooks));
}

}  // namespace tavilund
