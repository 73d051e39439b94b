// One running instance per desktop session. The application's identifier
// (the configuration's "identifier", e.g. app.tavilund.desktop) is claimed on
// the session bus, as desktop applications do. A second start finds it taken,
// asks the running instance to show and focus its window, and ends; the
// running instance gets that request as `on_activate`.
//
//   claim(id)        the first instance: an object whose activation handler
//                    runs on the main loop when another start asks for the
//                    window; nullptr when another instance runs (it has been
//                    asked to show its window, and this process should end
//                    with status 0). Without a usable session bus the process
//                    runs on alone (an object that is never activated).
//   release()        gives the identifier up (before the process ends or
//                    replaces itself with a restarted program), so a start
//                    that follows at once becomes the running instance.
//
// Thread-safety: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace tavilund {

class SingleInstance {
 public:
  static std::unique_ptr<SingleInstance> claim(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  void on_activate(std::function<void()> handler) { handler_ = std::move(handler); }
  void release();

 private:
  explicit SingleInstance(GApplication* app) : app_(app) {}
  static void activated(GApplication*, gpointer self);

  GApplication* app_;  // null when running without a session bus
  std::function<void()> handler_;
};

}  // namespace tavilund
