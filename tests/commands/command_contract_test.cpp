// The core's command table against the command contract that the page's
// typed calls are checked against as well.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "commands/command_error.hpp"
#include "commands/command_table.hpp"
#include "commands/registry_contract.hpp"
#include "maintenance/backup_progress.hpp"
#include "uploads/upload_events.hpp"

namespace tavilund {
namespace {

TEST(CommandContract, TheCommandTableRegistersAndReadsExactlyTheDescribedCommands) {
  CommandRegistry registry;
  register_all_commands(registry);
  testing::expect_registry_follows_contract(registry, {"core"});
}

// The events the page listens to are the ones the core sends under those
// names, and a command sends only described events.
TEST(CommandContract, TheCoresEventsAreTheDescribedOnes) {
  const auto& events = testing::load_contract_events();
  ASSERT_TRUE(events.ok()) << events.error();
  std::set<std::string> core;
  std::set<std::string> all;
  for (const auto& e : events.value()) {
    all.insert(e.name);
    if (e.host == "core") core.insert(e.name);
    EXPECT_FALSE(e.payload.empty()) << e.name;
  }
  EXPECT_EQ(core, (std::set<std::string>{std::string(kUploadProgressEvent),
                                         std::string(kBatchOutcomeEvent),
                                         std::string(kBackupProgressEvent)}));
  const auto& commands = testing::load_command_contract();
  ASSERT_TRUE(commands.ok()) << commands.error();
  for (const auto& c : commands.value()) {
    for (const auto& sent : c.sends) EXPECT_TRUE(all.contains(sent)) << c.name << " sends " << sent;
  }
}

// The error kinds the contract describes are the core's own, each with the
// fields of the record ErrorFields it names; a command lists only described
// kinds, and none that any call may answer.
TEST(CommandContract, TheErrorKindsAreTheCoresOwnWithTheirFields) {
  const auto& errors = testing::load_contract_errors();
  ASSERT_TRUE(errors.ok()) << errors.error();
  std::set<std::string> core;
  for (int k = 0; k <= static_cast<int>(ErrorKind::Message); ++k) {
    core.insert(std::string(error_kind_name(static_cast<ErrorKind>(k))));
  }
  std::set<std::string> described;
  std::set<std::string> fields_named;
  for (const auto& kind : errors->kinds) {
    described.insert(kind.name);
    fields_named.insert(kind.fields.begin(), kind.fields.end());
  }
  EXPECT_EQ(described, core);
  // Every field the record writes, as a full record of them shows.
  ErrorFields all;
  all.holder = "h";
  all.name = "n";
  all.cause = StoreFault::Cause::Other;
  all.status = 1;
  all.code = "c";
  all.key = "k";
  all.storage_text = "t";
  std::set<std::string> record;
  const auto written = nlohmann::json::parse(json::write_text(all, error_fields_record()));
  for (const auto& [key, value] : written.items()) record.insert(key);
  EXPECT_EQ(fields_named, record);
  const std::set<std::string> any_call(errors->any_call.begin(), errors->any_call.end());
  EXPECT_FALSE(any_call.empty());
  for (const auto& kind : any_call) EXPECT_TRUE(described.contains(kind)) << kind;
  const auto& commands = testing::load_command_contract();
  ASSERT_TRUE(commands.ok()) << commands.error();
  for (const auto& c : commands.value()) {
    for (const auto& kind : c.errors) {
      EXPECT_TRUE(described.contains(kind)) << c.name << " lists " << kind;
      EXPECT_FALSE(any_call.contains(kind)) << c.name << " lists " << kind;
    }
  }
}

}  // namespace
}  // namespace tavilund
