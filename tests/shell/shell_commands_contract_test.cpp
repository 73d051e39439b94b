// The window's command table (the core's commands and the shell's own) against
// the command contract.
#include <optional>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/registry_contract.hpp"
#include "shell/window_theme.hpp"

namespace tavilund {
namespace {

TEST(ShellCommandContract, TheWindowRegistersAndReadsExactlyTheDescribedCommands) {
  CommandRegistry registry;
  register_all_commands(registry);
  register_window_theme_command(registry, std::nullopt, {});
  testing::expect_registry_follows_contract(registry, {"core", "shell"});
}

}  // namespace
}  // namespace tavilund
