#include "shell/gtk/late_answers.hpp"

#include "lib/log.hpp"
#include "shell/gtk/page_script.hpp"
#include "shell/ipc_script.hpp"

namespace tavilund {

LateAnswers::LateAnswers(WebKitWebView* view) : view_(view) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

LateAnswers::~LateAnswers() {
  if (view_ == nullptr) return;
  g_signal_handler_disconnect(view_, load_handler_);
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void LateAnswers::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the commit on, the view shows the new document: what the earlier
  // one asked is answered to nobody.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<LateAnswers*>(self)->load_;
}

void LateAnswers::deliver(std::uint64_t load, const CallAddress& address,
                          const std::string& envelope) const {
  if (view_ == nullptr || load != load_) return;
  if (address.page.empty()) {
    // Only a refused message has no address, and a refusal is its reply.
    log_line("an answer named no call of the page");
    return;
  }
  run_page_script(view_, answer_delivery_script(address.page, address.id, envelope),
                  "an answer could not be delivered to the page");
}

}  // namespace tavilund
