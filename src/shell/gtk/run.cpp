/*
 * Builds the desktop application around a single heap-allocated Shell that callbacks reach by
 * pointer. The command tables are filled first, then the application context is built and the
 * single instance claimed, and only after that does GTK start and the window come into being.
 * Because registration comes before the context, the window and the tray, callbacks look these up
 * in the Shell when they run instead of capturing them. Start-up failures found here end in
 * fatal(), while an ordinary exit goes through ProcessControl, which saves the window state before
 * the loop is told to stop.
 */
#include "shell/gtk/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "lib/log.hpp"
#include "lib/task_runtime.hpp"
#include "session/app_state.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded.hpp"
#include "shell/file_write_facility.hpp"
#include "shell/gtk/dialog_facility.hpp"
#include "shell/gtk/file_drops.hpp"
#include "shell/gtk/fit_to_screen.hpp"
#include "shell/gtk/link_opener.hpp"
#include "shell/gtk/notification_facility.hpp"
#include "shell/gtk/process_control.hpp"
#include "shell/gtk/shell_window.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/web_view_events.hpp"
#include "shell/gtk/window_state_keeper.hpp"
#include "shell/local_bucket.hpp"
#include "shell/local_bucket_facility.hpp"
#include "shell/save_grant.hpp"
#include "shell/updater_facility.hpp"
#include "shell/window_theme.hpp"
#include "telemetry/consent.hpp"
#include "telemetry/crash_reporter.hpp"

namespace tavilund {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

// _Exit runs no exit handlers or static destructors and need not flush stdio, so the line is
// flushed by hand first.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "[tavilund] %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Carries the outcome back from the thread: an empty optional means the build threw, while a
// Result holding an error means it failed with a reason.
struct ContextJob {
  std::optional<Result<AppContext, std::string>> result;
};

// An exception leaving a thread's start function would terminate the process, so it becomes an
// empty result, which the joining thread reports as a failure without details.
void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto assets = std::make_shared<const AssetTable>(embedded_assets(), embedded_script_hashes());
    job->result.emplace(build_app_context(embedded_app_config(), std::move(assets),
                                          embedded_window_icon(),
                                          embedded_crash_reports_built_in()));
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

// The job lives in this function's frame and the thread writes to it, so the join must come before
// the result is read and before any return. pthread_create returns its error number instead of
// setting errno, hence strerror(rc).
AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the generated application context failed during its creation");
  if (!job.result->ok()) {
    fatal("the generated application context failed during its creation: " + job.result->error());
  }
  return std::move(*job.result).value();
}

// Everything the running application owns; it lives until the process ends.
struct Shell {
  explicit Shell(const ShellTestHooks* h) : hooks(h) {}
  const ShellTestHooks* hooks;
  FacilityTable facilities;
  SaveGrant save_grant;
  DialogParent dialog_parent;
  AppState state;
  CommandRegistry commands;
  WebViewEvents events;
  TaskRuntime runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  std::optional<AppContext> context;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<ShellWindow> main_window;
  std::unique_ptr<WindowStateKeeper> window_state;
  std::unique_ptr<ProcessControl> process;
  std::unique_ptr<FileDrops> drops;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<SingleInstance> instance;
};

std::optional<std::string> stored_theme_choice() {
  const auto file = window_theme_path();
  return file ? read_window_theme(*file) : std::nullopt;
}

// Reads the context when called, not when registered: the updater facility is registered before
// run() has built the context, and dereferencing the empty optional then would be undefined.
// Registration therefore passes a function, not a finished configuration.
UpdaterFacilityConfig updater_settings(const Shell& shell) {
  UpdaterFacilityConfig settings;
  const AppConfig& config = shell.context->config;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.current_version = config.version_text;
  return settings;
}

// The set-up hook: the tray icon, once the loop runs and "main" exists.
gboolean setup_tray(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto tray = TrayIcon::create(*shell->context, shell->main_window->window(), shell->events,
                               [shell](int status) { shell->process->request_exit(status); });
  if (!tray.ok()) fatal("setting up the application failed: " + tray.error());
  shell->tray = std::move(tray).value();
  // The slot gets a plain pointer; the Shell keeps the ownership, so the icon has to be stored
  // there first.
  tray_host_slot().install(shell->tray.get());
  return G_SOURCE_REMOVE;
}

// Gives the automation session the view the main window already has instead of creating another
// one.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->main_window->view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context->config.package_name.c_str());
  const SemVer& v = shell->context->config.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), shell);
}

}  // namespace

void run(const RunOptions& options) {
  // Crash reports only with the member's consent, exactly "on" (read inside).
  start_crash_reporter();
  // The shell's builder: it holds what the steps below put in place.
  auto* shell = new Shell(options.hooks);
  // Runs before both an exit and a restart. The window state and the instance claim are created
  // further down, so each is checked for null.
  shell->process = std::make_unique<ProcessControl>([shell] {
    if (shell->window_state) shell->window_state->save();
    if (shell->instance) shell->instance->release();
  });
  shell->drops = std::make_unique<FileDrops>(shell->events);
  // The facility commands of the page, in their order.
  register_event_facility(shell->facilities);
  register_link_facility(shell->facilities);
  register_dialog_facility(shell->facilities, shell->dialog_parent, shell->save_grant,
                           shell->hooks);
  register_updater_facility(
      shell->facilities, [shell] { return updater_settings(*shell); }, shell->events,
      shell->runtime);
  register_process_facility(shell->facilities, *shell->process);
  register_file_write_facility(shell->facilities, shell->save_grant);
  shell->window_state = std::make_unique<WindowStateKeeper>("main", window_state_path());
  register_notification_facility(shell->facilities, shell->runtime, "Tavilund");
  // The local test bucket, learnt from scripts/local-bucket's files.
  register_local_bucket_facility(shell->facilities, shell->runtime, local_bucket_folder);
  // AppState starts with no connected workspace (its default).
  // The tray is set up from the loop's first idle turn (setup_tray).
  // The window-event handler is ShellWindow::request_close (close_rule.hpp).
  // The command handler: the core's dispatcher behind the page's channel.
  register_all_commands(shell->commands);
  shell->dialog_parent.theme_choice = stored_theme_choice();
  // The choice is kept for dialogs and painted on the window at once. The command is registered
  // before the window exists, hence the null check.
  register_window_theme_command(shell->commands, window_theme_path(),
                                [shell](const std::string& choice) {
                                  shell->dialog_parent.theme_choice = choice;
                                  if (shell->main_window) shell->main_window->paint_theme(choice);
                                });
  if (shell->hooks != nullptr && shell->hooks->add_commands) {
    shell->hooks->add_commands(shell->commands, *shell->drops);
  }
  shell->dispatcher =
      std::make_unique<Dispatcher>(shell->commands, shell->state, shell->events, shell->runtime);
  shell->context.emplace(build_context_on_big_stack());
  // Already running in this session: that instance shows its window instead.
  shell->instance = SingleInstance::claim(shell->context->config.identifier);
  // This ends the second process with status 0 before GTK starts or a window is made.
  if (shell->instance == nullptr) std::exit(0);

  // The _check variant reports a missing display to the caller, where gtk_init would end the
  // process itself; that keeps the message and status 101 of fatal().
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("building the application failed: no display to open a window on");
  }
  AppContext& app = *shell->context;
  shell->bridge =
      std::make_unique<Bridge>(new_invoke_key(), app.grant, shell->facilities, *shell->dispatcher);
  WebKitWebContext* web = create_web_context(app, options.automation);
  if (options.automation) {
    g_signal_connect(web, "automation-started", G_CALLBACK(automation_started), shell);
  }
  // The loop does not stop at a match, so if two windows were labelled "main" the later one would
  // be used.
  const WindowConfig* main_config = nullptr;
  for (const auto& w : app.config.windows) {
    if (w.label == "main") main_config = &w;
  }
  if (main_config == nullptr) fatal("building the application failed: no window labelled main");
  shell->main_window = std::make_unique<ShellWindow>(
      web, app, *main_config, *shell->bridge, shell->events,
      ShellWindowOptions{.automation = options.automation, .theme_choice = stored_theme_choice()});
  // Both callbacks look in the Shell at the time of the call. Until setup_tray has run, the tray
  // pointer is null and the window is told that no tray is shown, which close_action then takes
  // into account.
  shell->main_window->set_exits(
      [shell] { return shell->tray != nullptr && shell->tray->shown_by_host(); },
      [shell](int status) { shell->process->request_exit(status); });
  shell->instance->on_activate([shell] { shell->main_window->present(); });
  shell->dialog_parent.window = shell->main_window->window();
  attach_alert_dialogs(shell->main_window->view(), shell->hooks);
  shell->drops->attach(GTK_WIDGET(shell->main_window->view()));
  // State is restored first, because the fit below works on the remembered place and the size the
  // window would open at. The visibility returned is passed on to show(), so the window appears
  // only after it has been fitted.
  const std::optional<bool> visible = shell->window_state->restore(shell->main_window->window());
  // Never larger than the screen, never past its edges: a size remembered on
  // a larger monitor, or the default one on a small screen, is fitted.
  fit_to_screen(shell->main_window->window(), shell->window_state->remembered_place(),
                main_config->min_width, main_config->min_height);
  shell->main_window->show(visible);
  // Queued before the loop starts; the callback removes itself, so the tray is set up once.
  g_idle_add(setup_tray, shell);
  gtk_main();
  // The loop stops on an exit request, after the facilities have finished.
  std::exit(shell->process->exit_status());
}

}  // namespace tavilund
