/*
 * Builds one GFile from the path and takes from it both the URI for the bus call and the folder
 * for the fallback launcher. The bus attempt answers just yes or no, so its error text is dropped,
 * and the errors a caller sees come from the path check or the fallback. GLib strings, objects and
 * errors sit in unique_ptrs with matching free functions, so early returns release them.
 */
#include "platform/reveal.hpp"

#include <gio/gio.h>

#include <memory>

#include "lib/log.hpp"

namespace tavilund {
namespace {

constexpr int kCallTimeoutMs = 5000;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GText = std::unique_ptr<gchar, GFree>;

std::unique_ptr<GFile, GUnref> file_of(std::string_view path) {
  const std::string text(path);
  return std::unique_ptr<GFile, GUnref>(g_file_new_for_path(text.c_str()));
}

// True when a file manager on the session bus took the request.
bool show_through_file_manager(const std::string& uri) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!bus) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  // GLib wants the error slot null on entry, and an error from the first call already belongs to
  // `error`.
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status<std::string> reveal_file(std::string_view path) {
  // GLib gets the path as a C string, which ends at the first NUL: "/a", NUL, "b" would show "/a"
  // instead.
  if (path.find('\0') != std::string_view::npos) {
    return err(std::string("nul byte found in provided data"));
  }
  auto file = file_of(path);
  GText uri(g_file_get_uri(file.get()));
  if (uri && show_through_file_manager(uri.get())) return kOk;

  // The folder, not the file: opening the file would run whatever handles it.
  std::unique_ptr<GFile, GUnref> parent(g_file_get_parent(file.get()));
  // The root folder has no parent, so "/" is opened itself.
  GText folder(g_file_get_path(parent ? parent.get() : file.get()));
  if (!folder) return err(std::string("program not found"));
  const std::string launcher(kFolderLauncher);
  GText program(g_find_program_in_path(launcher.c_str()));
  if (!program) return err(std::string("program not found"));

  // The spawn gets no search flag, so argv[0] has to be the full path found above.
  gchar* argv[] = {program.get(), folder.get(), nullptr};
  GError* raw = nullptr;
  gint status = 0;
  const gboolean started =
      g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, nullptr, nullptr, &status, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!started) {
    return err(std::string(error && error->message ? error->message : "program not found"));
  }
  return kOk;  // the launcher's exit status says nothing we could act on
}

}  // namespace tavilund
