/*
 * Hands a link to the desktop's default handler once check_openable_link has accepted it, both for
 * the page's open command and for direct callers.
 */
#include "shell/gtk/link_opener.hpp"

#include <gio/gio.h>

#include "lib/log.hpp"
#include "shell/link_policy.hpp"

namespace tavilund {

Status<std::string> open_link(std::string_view url) {
  // A refused address returns here, before GIO sees it.
  TAVI_TRY_VOID(check_openable_link(url));
  const std::string uri(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    // The launcher's own message, when there is one, follows after a colon, and the GError is
    // freed once its text is copied.
    std::string text = "the link could not be opened";
    if (error != nullptr) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    return err(std::move(text));
  }
  return Unit{};
}

void register_link_facility(FacilityTable& table) {
  table.add("plugin:shell|open", [](const nlohmann::json& args, const Responder& respond) {
    auto it = args.find("path");
    if (it == args.end() || !it->is_string()) {
      return respond(err(argument_error_text("open", "path", "expected a string")));
    }
    auto opened = open_link(it->get_ref<const std::string&>());
    if (!opened.ok()) return respond(err(std::move(opened).error()));
    respond(CommandJson(nullptr));
  });
}

}  // namespace tavilund
