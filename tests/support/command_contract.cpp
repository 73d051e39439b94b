/*
 * Reads the JSON command contract from the source tree and turns it into plain structs for tests,
 * with helpers that build and check argument values by the contract's type names. The three load
 * functions each parse the file on their own first call and keep the outcome, so they can be
 * called in any order. A file that can't be opened or parsed comes back as an error text rather
 * than an exception.
 */
#include "support/command_contract.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tavilund::testing {
namespace {

namespace fs = std::filesystem;

fs::path contract_path() {
  const fs::path relative = fs::path("src") / "commands" / "command_contract.json";
  // An empty variable counts as unset, so it can't turn the path into one relative to the working
  // directory.
  if (const char* src = std::getenv("TAVILUND_SOURCE_DIR"); src != nullptr && *src != '\0') {
    return fs::path(src) / relative;
  }
  // Three parents up: from tests/support/command_contract.cpp to tests/support, to tests, to the
  // source root.
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / relative;
}

// The file as JSON, in its own order, so failures name commands as the file
// lists them.
Result<nlohmann::ordered_json, std::string> read_document() {
  const fs::path path = contract_path();
  std::ifstream in(path);
  if (!in) return err("cannot open " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value. A top level that isn't an object is
  // refused too, since contains() is false for it.
  auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("commands") || !doc.contains("events")) {
    return err(path.string() + " is not a command contract");
  }
  return doc;
}

// Each command must have args, and each arg an example; sends and errors may be left out and then
// stay empty.
Result<std::vector<ContractCommand>, std::string> read_contract() {
  auto read = read_document();
  if (!read.ok()) return err(read.error());
  const nlohmann::ordered_json& doc = read.value();
  std::vector<ContractCommand> out;
  for (const auto& [name, command] : doc["commands"].items()) {
    ContractCommand c;
    c.name = name;
    c.host = command.value("host", "");
    for (const auto& [key, arg] : command["args"].items()) {
      c.args.push_back(ContractArg{key, arg.value("type", ""), arg.value("optional", false),
                                   nlohmann::json(arg["example"])});
    }
    if (command.contains("sends")) {
      for (const auto& event : command["sends"]) c.sends.push_back(event.get<std::string>());
    }
    if (command.contains("errors")) {
      for (const auto& kind : command["errors"]) c.errors.push_back(kind.get<std::string>());
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<ContractEvent>, std::string> read_events() {
  auto read = read_document();
  if (!read.ok()) return err(read.error());
  std::vector<ContractEvent> out;
  for (const auto& [name, event] : read.value()["events"].items()) {
    out.push_back(ContractEvent{name, event.value("host", ""), event.value("payload", "")});
  }
  return out;
}

Result<ContractErrors, std::string> read_errors() {
  auto read = read_document();
  if (!read.ok()) return err(read.error());
  const nlohmann::ordered_json& doc = read.value();
  // Checked here and not in read_document(), so commands and events still load from a contract
  // without error kinds.
  if (!doc.contains("errors") || !doc.contains("any_call_errors")) {
    return err(std::string("the contract describes no error kinds"));
  }
  ContractErrors out;
  for (const auto& [name, kind] : doc["errors"].items()) {
    ContractErrorKind k{name, {}};
    if (kind.contains("fields")) {
      for (const auto& f : kind["fields"]) k.fields.push_back(f.get<std::string>());
    }
    out.kinds.push_back(std::move(k));
  }
  for (const auto& kind : doc["any_call_errors"]) out.any_call.push_back(kind.get<std::string>());
  return out;
}

}  // namespace

nlohmann::json ContractCommand::example_args() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& arg : args) out[arg.key] = arg.example;
  return out;
}

// The static is filled once, even with concurrent first callers, and a failure is kept as well:
// changing TAVILUND_SOURCE_DIR afterwards has no effect. The reference stays valid until static
// destruction.
const Result<std::vector<ContractCommand>, std::string>& load_command_contract() {
  static const Result<std::vector<ContractCommand>, std::string> contract = read_contract();
  return contract;
}

const Result<std::vector<ContractEvent>, std::string>& load_contract_events() {
  static const Result<std::vector<ContractEvent>, std::string> events = read_events();
  return events;
}

const Result<ContractErrors, std::string>& load_contract_errors() {
  static const Result<ContractErrors, std::string> errors = read_errors();
  return errors;
}

// Peels one "[]" per call: "string[][]" needs an array whose elements each pass as "string[]". An
// empty array passes for any list type. 7.0 is no integer, and any name not listed below accepts
// any object, its fields unchecked.
bool is_of_type(const nlohmann::json& value, const std::string& type) {
  constexpr std::string_view kList = "[]";
  if (type.size() > kList.size() && type.ends_with(kList)) {
    if (!value.is_array()) return false;
    const std::string element = type.substr(0, type.size() - kList.size());
    for (const auto& v : value) {
      if (!is_of_type(v, element)) return false;
    }
    return true;
  }
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "boolean") return value.is_boolean();
  return value.is_object();
}

// The result always fails is_of_type() for the same type: a number for "string", and a string for
// the rest, lists included.
nlohmann::json value_of_another_type(const std::string& type) {
  if (type == "string") return 7;
  return "text in place of " + type;
}

}  // namespace tavilund::testing
