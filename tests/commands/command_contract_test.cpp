// The core's command table against the command contract that the page's
// typed calls are checked against as well.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/registry_contract.hpp"

namespace tavilund {
namespace {

TEST(CommandContract, TheCommandTableRegistersAndReadsExactlyTheDescribedCommands) {
  CommandRegistry registry;
  register_all_commands(registry);
  testing::expect_registry_follows_contract(registry, {"core"});
}

}  // namespace
}  // namespace tavilund
