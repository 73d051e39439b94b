/*
 * Registers the page's notification commands and shows each notification through libnotify on a
 * runtime task. The page's call is answered with null as soon as the task has been handed over, so
 * nothing that goes wrong while showing reaches the page.
 */
#include "shell/gtk/notification_facility.hpp"

#include <string>

#include <libnotify/notify.h>

#include "lib/log.hpp"
#include "shell/gtk/json_member.hpp"

namespace tavilund {
namespace {

// Whether the running notification server reads markup in bodies.
bool server_reads_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  // The caller owns both the list and its strings, so both are freed.
  g_list_free_full(caps, g_free);
  return markup;
}

void show_notification(const std::string& title, const std::string& body) {
  std::string shown_body = body;
  // Only a server that reads markup gets escaped text: there "R&D" is sent as "R&amp;D", while
  // another server would show the entity literally.
  if (!body.empty() && server_reads_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    shown_body = escaped;
    g_free(escaped);
  }
  // An empty body is passed as null, meaning a notification with a title only.
  NotifyNotification* n = notify_notification_new(
      title.c_str(), shown_body.empty() ? nullptr : shown_body.c_str(), nullptr);
  GError* error = nullptr;
  if (notify_notification_show(n, &error) == FALSE) {
    log_line("a notification could not be shown");
    if (error != nullptr) g_error_free(error);
  }
  g_object_unref(n);
}

}  // namespace

void register_notification_facility(FacilityTable& table, TaskRuntime& runtime,
                                    const std::string& app_name) {
  if (notify_is_initted() == FALSE) notify_init(app_name.c_str());
  table.add("plugin:notification|is_permission_granted",
            [](const nlohmann::json&, const Responder& respond) { respond(CommandJson(true)); });
  table.add(
      "plugin:notification|request_permission",
      [](const nlohmann::json&, const Responder& respond) { respond(CommandJson("granted")); });
  table.add("plugin:notification|notify",
            [&runtime](const nlohmann::json& args, const Responder& respond) {
              auto it = args.find("options");
              // Missing or malformed options become an empty object, so title and body fall back
              // to empty strings instead of failing the call.
              const nlohmann::json options =
                  it != args.end() && it->is_object() ? *it : nlohmann::json::object();
              std::string title = text_member(options, "title");
              std::string body = text_member(options, "body");
              // The server may take its time (or be missing): the page never waits for it.
              auto started = runtime.spawn([title = std::move(title), body = std::move(body)] {
                show_notification(title, body);
              });
              if (!started.ok()) log_line("a notification could not be shown");
              respond(CommandJson(nullptr));
            });
}

}  // namespace tavilund
