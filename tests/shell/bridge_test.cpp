#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "lib/json_writer.hpp"
#include "shell/bridge.hpp"
#include "shell/ipc_script.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using Envelope = nlohmann::ordered_json;

// The channel over the real command table and dispatcher, in a temporary HOME.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    save("HOME", old_home_);
    save("XDG_CONFIG_HOME", old_xdg_);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    register_all_commands(registry_);
    grant_.allowed["plugin:event|listen"].push_back(GrantEntry{{"main"}});
    grant_.allowed["plugin:dialog|open"].push_back(GrantEntry{{"main"}});
    register_event_facility(facilities_);
  }
  ~BridgeTest() override {
    runtime_.wait_all();
    restore("HOME", old_home_);
    restore("XDG_CONFIG_HOME", old_xdg_);
  }

  // Sends one message and waits for its one envelope, which must arrive as
  // compact JSON text in the layout nlohmann writes (the page's reader gets
  // the same bytes whether a command built its value or wrote it as text).
  Envelope call(const nlohmann::json& message, CallOrigin origin = CallOrigin::OwnPages,
                const char* window = "main") {
    return call_text(message.dump(), origin, window);
  }
  Envelope call_text(const std::string& text, CallOrigin origin = CallOrigin::OwnPages,
                     const char* window = "main") {
    std::mutex m;
    std::vector<std::string> got;
    bridge_.handle(text, origin, window, [&](std::string e) {
      std::lock_guard<std::mutex> hold(m);
      got.push_back(std::move(e));
    });
    runtime_.wait_all();
    EXPECT_EQ(got.size(), 1u) << text.substr(0, 120);
    if (got.empty()) return Envelope();
    Envelope envelope = Envelope::parse(got.front(), nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(envelope.is_discarded()) << got.front();
    if (!envelope.is_discarded()) {
      EXPECT_EQ(got.front(), envelope.dump());
    }
    return envelope;
  }
  nlohmann::json msg(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return {{"key", bridge_.key()}, {"cmd", cmd}, {"args", std::move(args)}};
  }
  // A refusal: its text, kind (the shell's own refusals are invalid_call) and
  // fields.
  static Envelope failed(const std::string& text, const char* kind = "invalid_call",
                         Envelope fields = Envelope::object()) {
    return {{"ok", false}, {"error", text}, {"kind", kind}, {"fields", std::move(fields)}};
  }

  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }

  testing::TempDir home_{"tavilund-bridge"};
  std::optional<std::string> old_home_, old_xdg_;
  CommandRegistry registry_;
  AppState state_;
  NullEventSink events_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_{registry_, state_, events_, runtime_};
  Grant grant_;
  FacilityTable facilities_;
  Bridge bridge_{new_invoke_key(), grant_, facilities_, dispatcher_};
};

TEST_F(BridgeTest, CoreCommandsAnswerInPlaceAndFromTheirTasks) {
  EXPECT_EQ(call(msg("get_telemetry")), (Envelope{{"ok", true}, {"value", ""}}));
  EXPECT_EQ(call(msg("set_telemetry", {{"value", "on"}})),
            (Envelope{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call(msg("get_telemetry")), (Envelope{{"ok", true}, {"value", "on"}}));
  EXPECT_EQ(call(msg("load_saved_config")), (Envelope{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call(msg("list_files")),
            failed("Not connected \u2014 please connect to your workspace first", "not_connected"));
  // No args key at all, or null, is an empty object.
  EXPECT_EQ(call({{"key", bridge_.key()}, {"cmd", "get_telemetry"}}),
            (Envelope{{"ok", true}, {"value", "on"}}));
  EXPECT_EQ(call({{"key", bridge_.key()}, {"cmd", "get_telemetry"}, {"args", nullptr}}),
            (Envelope{{"ok", true}, {"value", "on"}}));
}

TEST_F(BridgeTest, RefusalsAreAnsweredWithTheirTexts) {
  struct Case {
    nlohmann::json message;
    CallOrigin origin;
    const char* window;
    std::string error;
  };
  const std::string key = bridge_.key();
  std::string other_key = key;
  other_key[0] = other_key[0] == 'a' ? 'b' : 'a';
  const std::vector<Case> cases = {
      {{{"key", other_key}, {"cmd", "get_telemetry"}, {"args", {}}},
       CallOrigin::OwnPages,
       "main",
       "invalid invoke key"},
      {{{"key", key.substr(1)}, {"cmd", "get_telemetry"}},
       CallOrigin::OwnPages,
       "main",
       "invalid invoke key"},
      {{{"cmd", "get_telemetry"}}, CallOrigin::OwnPages, "main", "invalid invoke key"},
      {{{"key", 7}, {"cmd", "get_telemetry"}}, CallOrigin::OwnPages, "main", "invalid invoke key"},
      {"just text", CallOrigin::OwnPages, "main", "invalid invoke key"},
      {msg("no_such_command"), CallOrigin::OwnPages, "main", "Command no_such_command not found"},
      {msg("Get_telemetry"), CallOrigin::OwnPages, "main", "Command Get_telemetry not found"},
      {msg(" get_telemetry"), CallOrigin::OwnPages, "main", "Command  get_telemetry not found"},
      {msg("plugin:fs|remove"), CallOrigin::OwnPages, "main",
       "Command plugin:fs|remove not allowed by ACL"},
      {msg("plugin:nothing"), CallOrigin::OwnPages, "main",
       "Command plugin:nothing not allowed by ACL"},
      {msg("plugin:event|listen"), CallOrigin::OwnPages, "other",
       "Command plugin:event|listen not allowed by ACL"},
      // Granted, but no facility handles it yet.
      {msg("plugin:dialog|open"), CallOrigin::OwnPages, "main", "Command open not found"},
      // A page that is not the application's own reaches no command at all.
      {msg("get_telemetry"), CallOrigin::Other, "main", "Command get_telemetry not allowed by ACL"},
      {msg("plugin:event|listen"), CallOrigin::Other, "main",
       "Command plugin:event|listen not allowed by ACL"},
      {{{"key", key}, {"cmd", 5}},
       CallOrigin::OwnPages,
       "main",
       "invalid command call: \"cmd\" must be a command name"},
      {{{"key", key}, {"cmd", "get_telemetry"}, {"args", {1, 2}}},
       CallOrigin::OwnPages,
       "main",
       "invalid command call: \"args\" must be an object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.message, c.origin, c.window), failed(c.error)) << c.message.dump();
  }
  // Nothing refused above ran: the consent file was never written.
  EXPECT_EQ(call(msg("get_telemetry")), (Envelope{{"ok", true}, {"value", ""}}));
}

// Messages are read with the record reader: a key repeated in any object and
// nesting beyond the limit are refused, and the channel goes on answering.
TEST_F(BridgeTest, MessagesRefuseRepeatedKeysAndDeepNesting) {
  const std::string key = "\"key\":\"" + bridge_.key() + "\"";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{" + key + R"(,"cmd":"setup_bucket","args":{"params":{"bucket":"a","bucket":"b"}}})",
       "invalid args `params` for command `setup_bucket`: duplicate field `bucket`"},
      {"{" + key +
           R"(,"cmd":"update_tray_menu","args":{"items":[{"file_id":"a","name":"x",)"
           R"("name":"y"}]}})",
       "invalid args `items` for command `update_tray_menu`: duplicate field `name`"},
      {"{" + key + R"(,"cmd":"set_telemetry","args":{"value":"on","value":"off"}})",
       "invalid args `value` for command `set_telemetry`: duplicate field `value`"},
      {"{" + key + R"(,"cmd":"plugin:event|listen","args":{"event":"a","event":"b"}})",
       "invalid args `event` for command `listen`: duplicate field `event`"},
      {"{" + key + R"(,"cmd":"get_telemetry","cmd":"set_telemetry"})",
       "invalid command call: duplicate field `cmd`"},
      {"{" + key + R"(,"cmd":"get_telemetry","args":{"x":)" + deep + "}}",
       "invalid command call: recursion limit exceeded at line 1 column " +
           std::to_string(key.size() + 36 + 126)},
  };
  for (const auto& c : cases) EXPECT_EQ(call_text(c.text), failed(c.error)) << c.error;
  // Nothing refused above ran: the consent file was never written.
  EXPECT_EQ(call(msg("get_telemetry")), (Envelope{{"ok", true}, {"value", ""}}));
}

// The web view's page names every call; the name comes back with the answer,
// and a call without one is refused after the key check, before it runs.
TEST_F(BridgeTest, PageCallsAreAnsweredUnderTheirNameAndRefusedWithoutOne) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  auto page_call = [&](nlohmann::json message) {
    std::mutex m;
    std::vector<std::pair<CallAddress, std::string>> got;
    bridge_.handle_page_call(message.dump(), CallOrigin::OwnPages, "main",
                             [&](const CallAddress& address, std::string e) {
                               std::lock_guard<std::mutex> hold(m);
                               got.emplace_back(address, std::move(e));
                             });
    runtime_.wait_all();
    EXPECT_EQ(got.size(), 1u) << message.dump();
    return got.empty() ? std::pair<CallAddress, Envelope>{}
                       : std::pair{got.front().first, Envelope::parse(got.front().second)};
  };
  auto named = [&](nlohmann::json message, nlohmann::json page, nlohmann::json id) {
    if (!page.is_discarded()) message["page"] = std::move(page);
    if (!id.is_discarded()) message["id"] = std::move(id);
    return message;
  };
  const nlohmann::json none(nlohmann::json::value_t::discarded);

  // A task's answer and an in-place one carry the name they were asked under.
  for (const char* cmd : {"list_files", "get_telemetry"}) {
    const auto [address, envelope] = page_call(named(msg(cmd), token, 9007199254740991ULL));
    EXPECT_EQ(address.page, token) << cmd;
    EXPECT_EQ(address.id, 9007199254740991ULL) << cmd;
    EXPECT_TRUE(envelope.contains("ok")) << cmd;
  }

  const std::string bad_page = "invalid command call: \"page\" must be the page's token";
  const std::string bad_id = "invalid command call: \"id\" must be the call's number";
  struct Case {
    nlohmann::json page;
    nlohmann::json id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {none, none, bad_page},
      {none, 1, bad_page},
      {token.substr(1), 1, bad_page},
      {token + "0", 1, bad_page},
      {"0123456789ABCDEF0123456789ABCDEF", 1, bad_page},
      {7, 1, bad_page},
      {token, none, bad_id},
      {token, 0, bad_id},
      {token, -1, bad_id},
      {token, 1.5, bad_id},
      {token, "1", bad_id},
      {token, 9007199254740992ULL, bad_id},
  };
  for (const auto& c : cases) {
    const auto [address, envelope] =
        page_call(named(msg("set_telemetry", {{"value", "on"}}), c.page, c.id));
    EXPECT_EQ(envelope, failed(c.error)) << c.page.dump() << " " << c.id.dump();
    EXPECT_TRUE(address.page.empty());
  }
  // The key is checked first: without it, a call learns nothing more.
  nlohmann::json keyless = named(msg("get_telemetry"), none, none);
  keyless["key"] = "nope";
  EXPECT_EQ(page_call(keyless).second, failed("invalid invoke key"));
  // Nothing refused above ran: the consent file was never written.
  EXPECT_EQ(page_call(named(msg("get_telemetry"), token, 1)).second,
            (Envelope{{"ok", true}, {"value", ""}}));
}

TEST_F(BridgeTest, GrantedEventFacilityAcknowledges) {
  EXPECT_EQ(call(msg("plugin:event|listen", {{"event", "upload_progress"}})),
            (Envelope{{"ok", true}, {"value", nullptr}}));
}

// The envelope's bytes are those of the whole envelope written as one value,
// whether the command built its answer or wrote it as text, so the page reads
// exactly what it read when every answer was a value.
TEST(EnvelopeText, ReadyTextAndValuesGiveTheBytesOfTheWholeEnvelope) {
  const std::string awkward = "q\"b\\ n\n t\t c\x01 del\x7f \xE2\x80\x94 /";
  json::Writer w;
  w.begin_array().begin_object().member("name", awkward).member("size", 5).end_object().end_array();
  const std::string listing = std::move(w).take();
  const CommandJson rows = CommandJson::parse(listing);
  auto whole = [](const char* key, CommandJson value) {
    Envelope e{{"ok", key == std::string("value")}, {key, std::move(value)}};
    if (key == std::string("error")) {
      e["kind"] = "message";
      e["fields"] = Envelope::object();
    }
    return json::write(e);
  };
  struct Case {
    const char* what;
    CommandResult result;
    std::string envelope;
  };
  const Case cases[] = {
      {"ready text", RawJson{listing}, whole("value", rows)},
      {"ready null", RawJson{"null"}, "{\"ok\":true,\"value\":null}"},
      {"a value", rows, whole("value", rows)},
      {"an error", err(awkward), whole("error", awkward)},
      {"ill-formed UTF-8 in an error", err(std::string("bad \xC3 byte")),
       whole("error", "bad \xEF\xBF\xBD byte")},
  };
  for (const auto& c : cases) EXPECT_EQ(to_envelope(c.result), c.envelope) << c.what;
  EXPECT_EQ(to_envelope(err(background_failure())),
            "{\"ok\":false,\"error\":\"IO error: background task failed\",\"kind\":\"internal\","
            "\"fields\":{}}");
  // A failure's fields, in the order of their record, only those it names.
  ErrorFields held;
  held.holder = "Bo \"B\"";
  EXPECT_EQ(to_envelope(err(CommandError(ErrorKind::LockHeld, "File is locked by Bo", held))),
            "{\"ok\":false,\"error\":\"File is locked by Bo\",\"kind\":\"lock_held\","
            "\"fields\":{\"holder\":\"Bo \\\"B\\\"\"}}");
}

TEST(InvokeKey, FreshAndHexEveryLaunch) {
  const std::string a = new_invoke_key();
  const std::string b = new_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(IpcScript, KeyAndLabelAreJsonLiterals) {
  const std::string script = ipc_init_script("ab\"c</script>", "main");
  EXPECT_NE(script.find("key: \"ab\\\"c</script>\""), std::string::npos);
  EXPECT_NE(script.find("label: \"main\""), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
  EXPECT_NE(script.find("crashReports: false,"), std::string::npos);
  EXPECT_NE(ipc_init_script("k", "main", true).find("crashReports: true,"), std::string::npos);
}

// The late answer is dispatched as the event the page's transport and the
// start-up script's own calls listen to (both through page-calls.js, which
// the start-up script embeds).
TEST(IpcScript, LateAnswersTravelAsTheAnswerEvent) {
  const std::string quoted = "\"" + std::string(kAnswerEvent) + "\"";
  EXPECT_NE(answer_delivery_script("p", 1, "{}").find("dispatch(" + quoted), std::string::npos);
  const std::string script = ipc_init_script("k", "main");
  EXPECT_NE(script.find("const ANSWER_EVENT = " + quoted + ";"), std::string::npos);
  EXPECT_NE(script.find("subscribe(ANSWER_EVENT,"), std::string::npos);
  EXPECT_EQ(kAnswerEvent, "tavilund://answer");  // ui/src/lib/shell/page-calls.js
}

}  // namespace
}  // namespace tavilund
