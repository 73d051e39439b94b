/*
 * Calls the connection commands by name with JSON arguments, through the registry and run_command,
 * and checks where they run, which arguments they refuse and what they answer. The fixture
 * registers the commands once per test and lends them its own state and an event sink. The
 * setup_bucket calls here all carry bad arguments, so the remaining commands meet a state without
 * a session.
 */
#include "commands/connect_commands.hpp"
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include "fixtures/member_home.hpp"

namespace tavilund {
namespace {

class ConnectCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the registry is ready to be filled.
  ConnectCommandsTest() { register_connect_commands(registry_); }

  CommandResult run(std::string_view name, const nlohmann::json& args) {
    const CommandSpec* spec = registry_.find(name);
    // ASSERT_NE cannot be used in a function that returns a value, so a missing command is
    // reported here and then answered with an error instead of a null dereference.
    EXPECT_NE(spec, nullptr) << name;
    if (spec == nullptr) return err(std::string("no such command"));
    CommandContext ctx{state_, events_};
    return run_command(*spec, args, ctx);
  }

  // Declared first, so it is set up before the registry and the state and torn down after them.
  testing::MemberHome home_;
  CommandRegistry registry_;
  AppState state_;
  NullEventSink events_;
};

TEST_F(ConnectCommandsTest, EachCommandRunsWhereTheTableSays) {
  struct Case {
    const char* name;
    RunsOn runs;
    StateUse state;
  };
  const Case cases[] = {
      {"setup_bucket", RunsOn::Task, StateUse::Write},
      {"disconnect", RunsOn::Task, StateUse::Write},
      {"update_config", RunsOn::Task, StateUse::Write},
      {"load_saved_config", RunsOn::Task, StateUse::None},
      {"get_current_config", RunsOn::Task, StateUse::None},
      {"load_saved_passphrase", RunsOn::Task, StateUse::None},
      {"export_invite", RunsOn::Task, StateUse::None},
      {"parse_invite", RunsOn::Task, StateUse::None},
      {"get_telemetry", RunsOn::InPlace, StateUse::None},
      {"set_telemetry", RunsOn::InPlace, StateUse::None},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = registry_.find(c.name);
    // Fatal, because the pointer is dereferenced on the next lines.
    ASSERT_NE(spec, nullptr) << c.name;
    EXPECT_EQ(spec->runs, c.runs) << c.name;
    EXPECT_EQ(spec->state, c.state) << c.name;
  }
}

// The text names the top-level argument and then the trouble inside it: params holding only an
// endpoint fails as `params` with the missing field `bucket`. A missing key, a wrong type and a
// null for a required string are told apart in the text but share the kind InvalidCall.
TEST_F(ConnectCommandsTest, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"setup_bucket",
       {{"params", {{"endpoint", "e"}}}},
       "invalid args `params` for command `setup_bucket`: missing field `bucket`"},
      {"setup_bucket",
       {{"params", 5}},
       "invalid args `params` for command `setup_bucket`: invalid type: integer `5`, expected "
       "struct SetupParams"},
      {"setup_bucket", nlohmann::json::object(),
       "invalid args `params` for command `setup_bucket`: command setup_bucket missing required "
       "key params"},
      {"update_config",
       {{"defaultTtlHours", 1.5}},
       "invalid args `defaultTtlHours` for command `update_config`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"update_config",
       {{"displayName", 3}},
       "invalid args `displayName` for command `update_config`: invalid type: integer `3`, "
       "expected a string"},
      {"parse_invite", nlohmann::json::object(),
       "invalid args `code` for command `parse_invite`: command parse_invite missing required "
       "key "
       "code"},
      {"load_saved_passphrase",
       {{"bucket", nullptr}},
       "invalid args `bucket` for command `load_saved_passphrase`: invalid type: null, expected "
       "a "
       "string"},
  };
  for (const auto& c : cases) {
    auto r = run(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidCall) << c.name;
  }
  // The rows include update_config, so a file here would mean that a refused call had still saved
  // settings.
  EXPECT_FALSE(std::filesystem::exists(home_.config_file()));
}

// Both arguments are optional, so null passes the decoding that refuses it for
// load_saved_passphrase. The error comes from the body, which finds no saved config to change.
TEST_F(ConnectCommandsTest, NullArgumentsOfUpdateConfigLeaveTheSettingsAlone) {
  auto r = run("update_config", {{"displayName", nullptr}, {"defaultTtlHours", nullptr}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "No saved config found. Connect to a bucket first.");
}

TEST_F(ConnectCommandsTest, DisconnectWithoutAWorkspaceAndTheConfigWithoutSettingsAnswerNull) {
  EXPECT_EQ(run("disconnect", nlohmann::json::object()).value(), nlohmann::json(nullptr));
  EXPECT_EQ(run("load_saved_config", nlohmann::json::object()).value(), nlohmann::json(nullptr));
  EXPECT_EQ(run("get_current_config", nlohmann::json::object()).value(), nlohmann::json(nullptr));
}

TEST_F(ConnectCommandsTest, ParseInviteAnswersTheFiveConnectionTexts) {
  // The adjacent literals join into one string without a separator; the split merely keeps the
  // lines short.
  auto r = run("parse_invite", {{"code",
                                 "tavi:"
                                 "eyJ2IjoxLCJlbmRwb2ludCI6ImUiLCJidWNrZXQiOiJiIiwiYWNjZXNzX2tleSI6I"
                                 "mEiLCJzZWNyZXRfa2V5IjoicyIsInJlZ2lvbiI6InIifQ"}});
  // Has to hold before value() is taken below.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (CommandJson{{"endpoint", "e"},
                                    {"bucket", "b"},
                                    {"access_key", "a"},
                                    {"secret_key", "s"},
                                    {"region", "r"}}));
}

}  // namespace
}  // namespace tavilund
