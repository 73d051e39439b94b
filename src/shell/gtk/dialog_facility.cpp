#include "shell/gtk/dialog_facility.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "lib/log.hpp"
#include "shell/gtk/json_member.hpp"
#include "shell/theme_background.hpp"

namespace tavilund {
namespace {

constexpr const char* kDefaultTitle = "Tavilund";

const nlohmann::json& options_of(const nlohmann::json& args) {
  static const nlohmann::json kNone = nlohmann::json::object();
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : kNone;
}

bool bool_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// "*.csv" matching any case of the extension: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_member(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        const std::string extension = e.get<std::string>();
        if (extension == "*") {
          gtk_file_filter_add_pattern(filter, "*");
        } else {
          gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A scripted answer of the test build, when it has one for this dialog.
std::optional<nlohmann::json> scripted(const ShellTestHooks* hooks, const char* kind,
                                       nlohmann::json details) {
  if (hooks == nullptr || !hooks->dialog_answer) return std::nullopt;
  return hooks->dialog_answer(DialogRequest{kind, std::move(details)});
}

CommandJson to_command_json(const nlohmann::json& value) {
  return CommandJson::parse(value.dump());
}

struct ChooserCall {
  Responder respond;
  SaveGrant* grant = nullptr;  // set for the save picker
  bool multiple = false;
};

std::string take_path(gchar* file) {
  std::string path = file != nullptr ? file : "";
  g_free(file);
  return path;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  CommandJson answer(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = CommandJson::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f != nullptr; f = f->next) {
        answer.push_back(take_path(static_cast<gchar*>(f->data)));
      }
      g_slist_free(files);
    } else {
      std::string path = take_path(gtk_file_chooser_get_filename(chooser));
      if (!path.empty()) {
        if (call->grant != nullptr) call->grant->allow(path);
        answer = path;
      }
    }
  }
  g_object_unref(dialog);
  call->respond(std::move(answer));
}

void show_chooser(GtkFileChooserNative* native, std::unique_ptr<ChooserCall> call) {
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), call.release());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void open_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                 const ShellTestHooks* hooks) {
  const nlohmann::json& options = options_of(args);
  const bool directory = bool_member(options, "directory");
  const bool multiple = bool_member(options, "multiple");
  if (auto answer = scripted(hooks, "open", options)) return respond(to_command_json(*answer));
  const std::string title =
      text_member(options, "title", directory ? "Select folder" : "Open file");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (!directory) add_filters(chooser, options);
  show_chooser(native,
               std::make_unique<ChooserCall>(ChooserCall{std::move(respond), nullptr, multiple}));
}

void save_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                 SaveGrant& grant, const ShellTestHooks* hooks) {
  const nlohmann::json& options = options_of(args);
  if (auto answer = scripted(hooks, "save", options)) {
    if (answer->is_string()) grant.allow(answer->get<std::string>());
    return respond(to_command_json(*answer));
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(text_member(options, "title", "Save file").c_str(), parent.window,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::string suggested = text_member(options, "defaultPath");
  if (!suggested.empty()) {
    gchar* base = g_path_get_basename(suggested.c_str());
    if (g_path_is_absolute(suggested.c_str())) {
      gchar* folder = g_path_get_dirname(suggested.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      g_free(folder);
    }
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  add_filters(chooser, options);
  show_chooser(native,
               std::make_unique<ChooserCall>(ChooserCall{std::move(respond), &grant, false}));
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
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
  std::string out;
  for (const char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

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
  if (!choice || (*choice != "dark" && *choice != "light")) return;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(dialog), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", &name, nullptr);
  const std::string theme = name != nullptr && *name != '\0' ? name : "Adwaita";
  g_free(name);
  const char* env = g_getenv("GTK_THEME");
  const bool desktop_dark =
      system_prefers_dark(prefer_dark != FALSE, theme, env != nullptr ? env : "");
  const bool dark = *choice == "dark";
  if (dark == desktop_dark) return;
  // Owned by GTK (a theme loaded once), never freed here.
  GtkCssProvider* variant = gtk_css_provider_get_named(theme.c_str(), dark ? "dark" : nullptr);
  if (variant != nullptr) add_provider_to_tree(dialog, variant);
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*respond)(CommandJson(response == GTK_RESPONSE_YES));
}

void confirm_dialog(const nlohmann::json& args, Responder respond, const DialogParent& parent,
                    const ShellTestHooks* hooks) {
  const std::string message = text_member(args, "message");
  const std::string title = text_member(args, "title", kDefaultTitle);
  const std::string kind = text_member(args, "kind", "info");
  // The buttons name what they do where the page says so ("Discard",
  // "Cancel"); "Yes" and "No" otherwise.
  const std::string ok = text_member(args, "okLabel", "Yes");
  const std::string cancel = text_member(args, "cancelLabel", "No");
  if (auto answer = scripted(hooks, "confirm",
                             {{"message", message},
                              {"title", title},
                              {"kind", kind},
                              {"ok", ok},
                              {"cancel", cancel}})) {
    return respond(CommandJson(answer->is_boolean() && answer->get<bool>()));
  }
  GtkWidget* dialog =
      message_dialog(parent.window, title, message, message_type(kind), GTK_BUTTONS_NONE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(cancel).c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(ok).c_str(), GTK_RESPONSE_YES);
  follow_page_theme(dialog, parent.theme_choice);
  g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response),
                   new Responder(std::move(respond)));
  present_focused(dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const auto* hooks = static_cast<const ShellTestHooks*>(data);
  const char* text = webkit_script_dialog_get_message(dialog);
  const std::string message = text != nullptr ? text : "";
  if (scripted(hooks, "message", {{"message", message}})) return TRUE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* shown = message_dialog(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, kDefaultTitle,
                                    message, GTK_MESSAGE_INFO, GTK_BUTTONS_OK);
  g_signal_connect(shown, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  present_focused(shown);
  // Handled: WebKit's own dialog is not shown and alert() returns at once.
  return TRUE;
}

}  // namespace

void register_dialog_facility(FacilityTable& table, const DialogParent& parent, SaveGrant& grant,
                              const ShellTestHooks* hooks) {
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
