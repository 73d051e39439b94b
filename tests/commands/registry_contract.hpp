// Checks a command registry against the command contract: which commands it
// registers, and that each one's binder reads exactly the described keys with
// their described types.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "support/command_contract.hpp"

namespace tavilund::testing {

struct Binding {
  std::string error;                // the argument error text; "" when every read succeeded
  std::set<std::string> keys_read;  // the keys the binder asked for
};

// Binds the command with `args` as the dispatcher does before a body runs.
inline Binding bind(const CommandSpec& spec, const nlohmann::json& args) {
  CallArgs call(args);
  Args reader(spec.name, call);
  if (spec.state == StateUse::Read) {
    (void)spec.bind_session(reader);
  } else {
    (void)spec.bind_plain(reader);
  }
  return Binding{reader.ok() ? std::string() : reader.error(),
                 {reader.keys_read().begin(), reader.keys_read().end()}};
}

inline std::string binding_error(const CommandSpec& spec, const nlohmann::json& args) {
  return bind(spec, args).error;
}

// The registry holds exactly the described commands of `hosts`, and each
// command's binder reads exactly the described keys, takes the example
// arguments, refuses a required key that
// is missing or null, takes an optional one that is missing or null, and
// refuses every described key given a value of another type. Each example
// value must be of its described type, so that a key described with the
// wrong type fails here even where the two readers take the same example.
inline void expect_registry_follows_contract(const CommandRegistry& registry,
                                             const std::set<std::string>& hosts) {
  const auto& contract = load_command_contract();
  ASSERT_TRUE(contract.ok()) << contract.error();
  std::set<std::string> described;
  for (const auto& command : contract.value()) {
    if (hosts.count(command.host) == 0) continue;
    described.insert(command.name);
    const CommandSpec* spec = registry.find(command.name);
    if (spec == nullptr) {
      ADD_FAILURE() << "described but not registered: " << command.name;
      continue;
    }
    SCOPED_TRACE(command.name);
    const nlohmann::json example = command.example_args();
    const Binding with_example = bind(*spec, example);
    EXPECT_EQ(with_example.error, "") << example.dump();
    std::set<std::string> keys;
    for (const auto& arg : command.args) keys.insert(arg.key);
    EXPECT_EQ(with_example.keys_read, keys) << "the keys read are not the described keys";
    for (const auto& arg : command.args) {
      SCOPED_TRACE(arg.key);
      EXPECT_TRUE(is_of_type(arg.example, arg.type)) << arg.example.dump() << " is no " << arg.type;
      const std::string refusal =
          "invalid args `" + arg.key + "` for command `" + command.name + "`: ";
      nlohmann::json without = example;
      without.erase(arg.key);
      nlohmann::json null_value = example;
      null_value[arg.key] = nullptr;
      nlohmann::json other_type = example;
      other_type[arg.key] = value_of_another_type(arg.type);
      if (arg.optional) {
        EXPECT_EQ(binding_error(*spec, without), "");
        EXPECT_EQ(binding_error(*spec, null_value), "");
      } else {
        EXPECT_EQ(
            binding_error(*spec, without),
            argument_error_text(command.name, arg.key, missing_key_reason(command.name, arg.key)));
        EXPECT_TRUE(binding_error(*spec, null_value).starts_with(refusal))
            << binding_error(*spec, null_value);
      }
      EXPECT_TRUE(binding_error(*spec, other_type).starts_with(refusal))
          << other_type.dump() << " gave " << binding_error(*spec, other_type);
    }
  }
  for (const auto& name : registry.names()) {
    EXPECT_TRUE(described.count(name) == 1) << "registered but not described: " << name;
  }
}

}  // namespace tavilund::testing
