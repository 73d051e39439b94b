// The core's command table against the command contract that the page's
// typed calls are checked against as well.
#include <gtest/gtest.h>

#include <set>
#include <string>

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

}  // namespace
}  // namespace tavilund
