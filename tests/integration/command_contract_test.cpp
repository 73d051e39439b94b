// Every command of the page's contract, called through the real headless host
// with the contract's example arguments: the host knows each one and takes
// its arguments. What the command then answers (no workspace is connected, the
// example endpoint refuses connections) is the command's own business.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "integration/headless_host.hpp"
#include "support/command_contract.hpp"
#include "support/keyring.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;

TEST(CommandContract, TheHostKnowsEveryCommandOfThePageAndTakesItsArguments) {
  const auto& contract = testing::load_command_contract();
  ASSERT_TRUE(contract.ok()) << contract.error();
  testing::TempDir home("member-c");
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  testing::HeadlessHost host(home.path(), keyring.value()->bus_address());

  int called = 0;
  for (const auto& command : contract.value()) {
    if (command.host != "core") continue;  // the window's own commands: tests/shell
    ++called;
    const json answer = host.call(command.name, command.example_args());
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << answer.dump();
    if (!answer.contains("err")) continue;
    const std::string text = answer["err"].get<std::string>();
    EXPECT_NE(text, unknown_command_text(command.name));
    EXPECT_FALSE(text.starts_with("invalid args `")) << command.name << ": " << text;
  }
  EXPECT_GT(called, 0);
  EXPECT_EQ(host.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tavilund
