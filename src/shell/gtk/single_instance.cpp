/*
 * Claims the application identifier through GApplication, so that the registration itself decides
 * which process is the running instance. A process that finds itself remote passes its activation
 * on and gets nullptr; otherwise the caller owns an object whose handler runs on each "activate"
 * signal. An object without a GApplication stands for running alone, and release() then does
 * nothing.
 */
#include "shell/gtk/single_instance.hpp"

#include "lib/log.hpp"

namespace tavilund {
namespace {

constexpr int kReleaseTimeoutMs = 2000;

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& app_id) {
  if (!g_application_id_is_valid(app_id.c_str())) {
    log_line("the application identifier is not valid on the session bus; running alone");
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr));
  }
  GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (g_application_register(app, nullptr, &error) == FALSE) {
    log_line("no session bus to claim the application on; running alone");
    g_clear_error(&error);
    g_object_unref(app);
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr));
  }
  if (g_application_get_is_remote(app) != FALSE) {
    // The running instance shows its window; the request must leave before
    // this process ends.
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app); bus != nullptr) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app);
    return nullptr;
  }
  // The object takes over the reference from g_application_new. It lives on the heap, so the
  // pointer given to the signal stays valid when the unique_ptr is moved.
  std::unique_ptr<SingleInstance> instance(new SingleInstance(app));
  g_signal_connect(app, "activate", G_CALLBACK(activated), instance.get());
  return instance;
}

SingleInstance::~SingleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

void SingleInstance::activated(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->handler_) instance->handler_();
}

void SingleInstance::release() {
  if (app_ == nullptr) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  const char* id = g_application_get_application_id(app_);
  if (bus == nullptr || id == nullptr) return;
  // The call goes over the application's own connection, because the bus releases a name only for
  // its owner. It blocks for up to 2000 ms, and a failure is ignored.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs,
      nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace tavilund
