// Answers to the page's calls that come after the message handler has
// returned (shell/ipc_script.hpp says how they travel): each goes to the page
// as a script of answer_delivery_script, the envelope as text, and only to the
// page load that made the call. The view's page loads are counted as they
// commit; an answer for an earlier load than the one showing, or one that
// finds the view gone, is dropped. The page itself settles only a call of its
// own load that still waits.
//
// Thread-safety: main thread only. Answers from a worker reach deliver()
// through post_to_main, holding the LateAnswers weakly: one whose window has
// gone is dropped there.
#pragma once

#include <cstdint>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/call_address.hpp"

namespace tavilund {

class LateAnswers {
 public:
  explicit LateAnswers(WebKitWebView* view);
  ~LateAnswers();
  LateAnswers(const LateAnswers&) = delete;
  LateAnswers& operator=(const LateAnswers&) = delete;

  // The page load showing now: 0 before the first one commits.
  std::uint64_t page_load() const { return load_; }
  // Hands `envelope` to call `address` of the page of load `load`.
  void deliver(std::uint64_t load, const CallAddress& address, const std::string& envelope) const;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  WebKitWebView* view_;  // null once the view is finalised
  gulong load_handler_ = 0;
  std::uint64_t load_ = 0;
};

}  // namespace tavilund
