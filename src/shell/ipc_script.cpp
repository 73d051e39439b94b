/*
 * Builds script text only; running it in the page is left to the callers. The start-up script
 * installs window.__TAVILUND_IPC__, and the two delivery functions produce statements that call
 * its dispatch, so their output works only in a page where the start-up script has already run.
 * Values from the shell enter the text through json::append_escaped, and larger JSON is parsed
 * again on the page's side.
 */
#include "shell/ipc_script.hpp"

#include "lib/json_writer.hpp"
#include "shell/detail/page_script.hpp"

namespace tavilund {

// The page_calls_script text must come before the line that uses openCalls. A second run in the
// same window returns at once, leaving the first object and its handlers in place. subscribe wraps
// each handler in a fresh entry, so one function subscribed twice is called twice and each
// unsubscriber removes just its own entry; comparing the set keeps a late unsubscribe from
// deleting a newer set of the same name. dispatch walks a copy, so handlers may unsubscribe
// meanwhile, and one that throws doesn't stop the rest.
std::string ipc_init_script(std::string_view key, std::string_view label, bool crash_reports) {
  std::string key_literal;
  json::append_escaped(key_literal, key);
  std::string label_literal;
  json::append_escaped(label_literal, label);
  return R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__TAVILUND_IPC__")) return;
)JS" + std::string(detail::page_calls_script()) +
         R"JS(
  var handlers = new Map();
  var ipc = Object.freeze({
    key: )JS" +
         key_literal + R"JS(,
    label: )JS" +
         label_literal + R"JS(,
    crashReports: )JS" +
         (crash_reports ? "true" : "false") + R"JS(,
    subscribe: function (event, handler) {
      var name = String(event);
      var set = handlers.get(name);
      if (!set) { set = new Set(); handlers.set(name, set); }
      var entry = { handler: handler };
      set.add(entry);
      return function () {
        set.delete(entry);
        if (set.size === 0 && handlers.get(name) === set) handlers.delete(name);
      };
    },
    dispatch: function (event, payload) {
      var set = handlers.get(String(event));
      if (!set) return;
      Array.from(set).forEach(function (entry) {
        try { entry.handler(payload); }
        catch (e) { console.error("[tavilund] event handler failed:", event, e); }
      });
    }
  });
  Object.defineProperty(window, "__TAVILUND_IPC__", {
    value: ipc, writable: false, enumerable: false, configurable: false
  });
  // This script's own calls, named and answered by the page's own code
  // (openCalls, above), each a promise that settles once.
  var calls = openCalls(ipc);
  var post = function (cmd, args) {
    try { return calls(window.webkit.messageHandlers.tavilund, cmd, args); }
    catch (e) { return Promise.reject(e); }
  };
  // confirm() asks the desktop: a native yes/no question, answered as a
  // promise of true (yes) or false. alert() stays the view's own call, which
  // the shell turns into a native message dialog that returns at once.
  window.confirm = function (message) {
    var text = message === undefined ? "" : String(message);
    return post("plugin:dialog|confirm", { message: text }).then(
      function (answer) { return !!(answer && answer.ok === true && answer.value === true); },
      function () { return false; });
  };
  // Links meant for a new window open in the desktop's browser, mail or phone
  // program instead; the page's own handlers go first and may prevent it.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var el = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!el || String(el.target).toLowerCase() !== "_blank") return;
    var href = String(el.href);
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    post("plugin:shell|open", { path: href });
  }, false);
})();
)JS";
}

namespace {

// Yields the surrounding quotes as well as the escapes: the scripts below splice the result in
// bare.
std::string literal(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

}  // namespace

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__TAVILUND_IPC__.dispatch(" + literal(event) + ", JSON.parse(" +
         literal(payload_json) + "));\nvoid 0;";
}

std::string answer_delivery_script(std::string_view page, std::uint64_t id,
                                   std::string_view envelope_json) {
  // The id is spliced in as a bare number, for example id: 7. JavaScript numbers hold integers
  // exactly only up to 2^53, hence the limit on it.
  return "window.__TAVILUND_IPC__.dispatch(" + literal(kAnswerEvent) + ", {page: " + literal(page) +
         ", id: " + std::to_string(id) + ", envelope: JSON.parse(" + literal(envelope_json) +
         ")});\nvoid 0;";
}

}  // namespace tavilund
