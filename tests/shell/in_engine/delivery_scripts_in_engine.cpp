// The shell's page scripts run in a real script engine (JavaScriptCore, as
// in the page). The delivery scripts, against a stand-in for
// window.__TAVILUND_IPC__ that keeps what it is given: whatever the texts
// hold, the page gets them exactly, as data, and nothing of them runs as
// script. The start-up script, against a stand-in for the shell's message
// handler: its own calls are named and settled as the page's are. Built where
// the desktop's libraries are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <jsc/jsc.h>

#include "shell/ipc_script.hpp"

namespace tavilund {
namespace {

// The stand-in for window.__TAVILUND_IPC__: dispatch(name, payload) keeps
// both under window.__got.
constexpr const char* kRegistryStandIn = R"JS(
  var window = globalThis;
  window.__got = [];
  window.__ran = false;
  window.__TAVILUND_IPC__ = {
    dispatch: function (name, payload) { window.__got.push({name: name, payload: payload}); }
  };)JS";

// A context with the stand-in `setup` has made.
class Engine {
 public:
  explicit Engine(const char* setup = kRegistryStandIn) : context_(jsc_context_new()) {
    run(setup);
  }
  ~Engine() { g_object_unref(context_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs `script`; answers the message of the exception it threw, if any.
  std::string run(const std::string& script) {
    g_object_unref(
        jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size())));
    JSCException* thrown = jsc_context_get_exception(context_);
    if (thrown == nullptr) return {};
    std::string message = jsc_exception_get_message(thrown);
    jsc_context_clear_exception(context_);
    return message;
  }

  // The value of `expression` as a string.
  std::string text(const char* expression) {
    JSCValue* value = jsc_context_evaluate(context_, expression, -1);
    char* chars = jsc_value_to_string(value);
    std::string out = chars != nullptr ? chars : "";
    g_free(chars);
    g_object_unref(value);
    return out;
  }

 private:
  JSCContext* context_;
};

// Texts that end a literal early, close a script element, end a line in
// older engines, name the prototype, or would run if they were written as
// code; escaped as the page's own JSON.stringify escapes them.
constexpr const char* kPayload =
    R"({"ok":true,"value":[{"name":"a\"b\\c</script>)"
    "\xe2\x80\xa8\xe2\x80\xa9"
    R"(\"); window.__ran = true; (\"","__proto__":{"polluted":1},"folder":"\u0000\n'`${x}"}]})";
constexpr const char* kBreakOut = "0123\"); window.__ran = true; (\"";

TEST(DeliveryScripts, AnAnswerReachesThePageExactlyAndAsData) {
  Engine engine;
  ASSERT_EQ(engine.run(answer_delivery_script(kBreakOut, 9007199254740991u, kPayload)), "");
  EXPECT_EQ(engine.text("window.__ran"), "false");
  EXPECT_EQ(engine.text("window.__got.length"), "1");
  EXPECT_EQ(engine.text("window.__got[0].name"), "tavilund://answer");
  EXPECT_EQ(engine.text("window.__got[0].payload.page"), kBreakOut);
  EXPECT_EQ(engine.text("window.__got[0].payload.id"), "9007199254740991");  // 2^53 - 1
  EXPECT_EQ(engine.text("JSON.stringify(window.__got[0].payload.envelope)"), kPayload);
  // "__proto__" is a key of the object, not its prototype.
  EXPECT_EQ(engine.text("Object.keys(window.__got[0].payload.envelope.value[0])"),
            "name,__proto__,folder");
  EXPECT_EQ(engine.text("window.__got[0].payload.envelope.value[0].polluted"), "undefined");
}

TEST(DeliveryScripts, AnEventReachesThePageExactlyAndAsData) {
  Engine engine;
  ASSERT_EQ(engine.run(event_delivery_script(kBreakOut, kPayload)), "");
  EXPECT_EQ(engine.text("window.__ran"), "false");
  EXPECT_EQ(engine.text("window.__got[0].name"), kBreakOut);
  EXPECT_EQ(engine.text("JSON.stringify(window.__got[0].payload)"), kPayload);
}

// What the web view gives the start-up script: random bytes, the window's
// listeners, and the shell's message handler, which keeps a copy of every
// message under window.__posted and has no answer at once (the reply is
// undefined), so every answer comes as the late answer.
constexpr const char* kShellStandIn = R"JS(
  var window = globalThis;
  window.crypto = { getRandomValues: function (bytes) {
    for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 37 + 11) & 255;
    return bytes;
  } };
  window.addEventListener = function () {};
  window.__posted = [];
  window.webkit = { messageHandlers: { tavilund: { postMessage: function (message) {
    window.__posted.push(JSON.parse(JSON.stringify(message)));
    return Promise.resolve(undefined);
  } } } };)JS";

TEST(StartUpScript, ItsOwnCallSettlesOnceFromTheLateAnswerNamingIt) {
  Engine engine(kShellStandIn);
  ASSERT_EQ(engine.run(ipc_init_script("launch-key", "main")), "");
  ASSERT_EQ(
      engine.run("window.__seen = [];"
                 "window.confirm('Go on?').then(function (yes) { window.__seen.push(yes); });"),
      "");
  EXPECT_EQ(engine.text("JSON.stringify(window.__posted.map(function (m) {"
                        "  return [m.key, m.cmd, m.args, m.id]; }))"),
            R"([["launch-key","plugin:dialog|confirm",{"message":"Go on?"},1]])");
  const std::string page = engine.text("window.__posted[0].page");
  ASSERT_EQ(page.size(), 32u);
  ASSERT_EQ(page.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string yes = R"({"ok":true,"value":true})";
  // Another page load's answer, or one for a call never made, is dropped.
  ASSERT_EQ(engine.run(answer_delivery_script(std::string(32, '0'), 1, yes)), "");
  ASSERT_EQ(engine.run(answer_delivery_script(page, 2, yes)), "");
  EXPECT_EQ(engine.text("window.__seen.length"), "0");

  ASSERT_EQ(engine.run(answer_delivery_script(page, 1, yes)), "");
  EXPECT_EQ(engine.text("JSON.stringify(window.__seen)"), "[true]");
  // Once settled, the call's name is spent.
  ASSERT_EQ(engine.run(answer_delivery_script(page, 1, R"({"ok":true,"value":false})")), "");
  EXPECT_EQ(engine.text("JSON.stringify(window.__seen)"), "[true]");
}

}  // namespace
}  // namespace tavilund
