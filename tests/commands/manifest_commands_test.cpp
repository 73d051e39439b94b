/*
 * Sends each command the way a real call goes: the name is looked up in a registry filled by
 * register_all_commands, and run_command reads the JSON arguments and runs the body against the
 * fixture's AppState. A test starts with an empty session slot, so one that needs a workspace
 * calls connect() first, which puts a session on the moto bucket into that slot. Commands share
 * state only through this slot and the bucket, so later calls in a test see what earlier ones
 * changed.
 */
#include "commands/manifest_commands.hpp"
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "fixtures/session_test_util.hpp"

namespace tavilund {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

const std::string kNotConnected = "Not connected \u2014 please connect to your workspace first";

class ManifestCommands : public ::testing::Test {
 protected:
  ManifestCommands() { register_all_commands(registry_); }

  // An unknown name is recorded as a test failure and comes back as an error, so the null spec is
  // never dereferenced. EXPECT_NE is used because gtest's fatal ASSERT_ macros cannot return from
  // a function that has a result.
  CommandResult run(const std::string& name, const json& args) {
    const CommandSpec* spec = registry_.find(name);
    EXPECT_NE(spec, nullptr) << name;
    if (spec == nullptr) return err(std::string("no such command"));
    return run_command(*spec, args, ctx_);
  }
  // A call that succeeds yields "(answered ...)" with its JSON, so a comparison with an expected
  // error text fails and shows the unexpected answer.
  std::string error_of(const std::string& name, const json& args) {
    auto r = run(name, args);
    return r.ok() ? "(answered " + r.value().dump() + ")" : r.error().text;
  }

  // Connects the state to a fresh workspace on the plain moto as "Ann".
  void connect() {
    WorkspaceSession::Parts parts{std::make_shared<const S3Storage>(ws_.storage()),
                                  "Ann",
                                  {},
                                  8,
                                  false,
                                  ws_.key().clone(),
                                  make_manifest_cache()};
    // The slot handle ends with connect(), so it is released before a command asks for the
    // session.
    auto slot = state_.session->write();
    slot->emplace(std::move(parts));
  }

  testing::MotoWorkspace ws_{testing::Moto::Plain};
  CommandRegistry registry_;
  AppState state_;
  NullEventSink events_;
  // Built from state_ and events_, so it has to stay declared after them: members are initialized
  // in declaration order.
  CommandContext ctx_{state_, events_};
};

TEST_F(ManifestCommands, EachCommandIsInTheTableUnderItsExactName) {
  for (const char* name : {"test_connection", "list_files", "list_folders", "move_file",
                           "delete_file", "get_file_history"}) {
    EXPECT_NE(registry_.find(name), nullptr) << name;
  }
  // Lookup neither folds case nor trims, so a capital letter or a trailing space is a miss.
  EXPECT_EQ(registry_.find("List_files"), nullptr);
  EXPECT_EQ(registry_.find("list_files "), nullptr);
}

TEST_F(ManifestCommands, WorkspaceCommandsRefuseWhileNoWorkspaceIsConnected) {
  // The arguments here are complete and of the right type, so the refusal can come only from the
  // empty session slot.
  EXPECT_EQ(error_of("list_files", json::object()), kNotConnected);
  EXPECT_EQ(error_of("list_folders", json::object()), kNotConnected);
  EXPECT_EQ(error_of("move_file", {{"fileId", "aaaaaaaaaaa1"}, {"newFolder", ""}}), kNotConnected);
  EXPECT_EQ(error_of("delete_file", {{"fileId", "aaaaaaaaaaa1"}}), kNotConnected);
  EXPECT_EQ(error_of("get_file_history", {{"fileId", "aaaaaaaaaaa1"}}), kNotConnected);
}

TEST_F(ManifestCommands, ArgumentsAreReadByKeyBeforeTheBodyRuns) {
  // No workspace is connected in this test either, so getting the argument error instead of
  // kNotConnected shows that arguments are read first.
  EXPECT_EQ(error_of("move_file", {{"fileId", "aaaaaaaaaaa1"}}),
            "invalid args `newFolder` for command `move_file`: command move_file missing "
            "required key newFolder");
  EXPECT_EQ(error_of("delete_file", {{"fileId", 5}}),
            "invalid args `fileId` for command `delete_file`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(error_of("test_connection", json::object()),
            "invalid args `params` for command `test_connection`: command test_connection "
            "missing required key params");
}

TEST_F(ManifestCommands, TheCommandsAnswerWithTheirResultsOnAConnectedWorkspace) {
  connect();
  testing::Member seeder(ws_.storage(), ws_.key(), "Ann");
  // The seeder uses the session's own storage and key, so the manifest it writes is the one the
  // commands read.
  testing::seed_manifest(seeder, testing::manifest_of({{"aaaaaaaaaaa1", testing::entry("a")}}));
  auto listed = run("list_files", json::object());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // ordered_json keeps keys in the order they were written; plain json would sort them and the
  // text comparison below would fail.
  const ojson rows = listed->to_json();
  // The listing's text goes out compact, as the page has always read it.
  EXPECT_EQ(listed->dump(), rows.dump());
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("file_id"), "aaaaaaaaaaa1");
  EXPECT_EQ(rows[0].at("status"), "Available");
  EXPECT_EQ(rows[0].at("uploaded_at"), "2023-11-14T22:13:20.250+00:00");
  // The answer keeps the row's key order.
  EXPECT_EQ(rows[0].dump(),
            "{\"file_id\":\"aaaaaaaaaaa1\",\"name\":\"a\",\"folder\":\"\",\"size\":5,"
            "\"uploaded_by\":\"Ann\",\"uploaded_at\":\"2023-11-14T22:13:20.250+00:00\","
            "\"version\":1,\"status\":\"Available\"}");

  auto moved = run("move_file", {{"fileId", "aaaaaaaaaaa1"}, {"newFolder", "docs"}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  // A command with nothing to report answers JSON null, and delete_file below does the same.
  EXPECT_TRUE(moved->to_json().is_null());
  auto folders = run("list_folders", json::object());
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(*folders, ojson::array({"docs"}));
  EXPECT_EQ(error_of("move_file", {{"fileId", "bbbbbbbbbbbb"}, {"newFolder", ""}}),
            "File not found: bbbbbbbbbbbb");

  // A known file without earlier versions answers an empty array, and the move above added none;
  // an unknown id is an error instead.
  auto history = run("get_file_history", {{"fileId", "aaaaaaaaaaa1"}});
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(*history, ojson::array());
  EXPECT_EQ(error_of("get_file_history", {{"fileId", "nope"}}), "File not found: nope");

  auto deleted = run("delete_file", {{"fileId", "aaaaaaaaaaa1"}});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->to_json().is_null());
  auto after = run("list_files", json::object());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, ojson::array());
}

TEST_F(ManifestCommands, TestConnectionNeedsNoWorkspaceAndAnswersItsCheckForAUsableBucket) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  const std::string bucket = moto.create_bucket();
  json params = {{"endpoint", moto.endpoint()},
                 {"bucket", bucket},
                 {"access_key", moto.admin().access_key},
                 {"secret_key", moto.admin().secret_key},
                 {"region", moto.region()}};
  auto answer = run("test_connection", {{"params", params}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->to_json(), CommandJson({{"write_checks", "kept"}}));

  // Only the secret key differs from the accepted call, so the refusal is down to the credentials.
  params["secret_key"] = "wrong";
  auto refused = run("test_connection", {{"params", params}});
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 matches at the start only: it gives 0 for this prefix and npos
  // otherwise, leaving the rest of the message open.
  EXPECT_EQ(refused.error().text.rfind("S3 operation failed: HTTP 403", 0), 0u) << refused.error();
  EXPECT_EQ(refused.error().kind, ErrorKind::Storage);
}

}  // namespace
}  // namespace tavilund
