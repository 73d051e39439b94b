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
  if (const char* src = std::getenv("TAVILUND_SOURCE_DIR"); src != nullptr && *src != '\0') {
    return fs::path(src) / relative;
  }
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / relative;
}

Result<std::vector<ContractCommand>, std::string> read_contract() {
  const fs::path path = contract_path();
  std::ifstream in(path);
  if (!in) return err("cannot open " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  // Keeps the file's order, so failures name commands as the file lists them.
  const auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("commands")) {
    return err(path.string() + " is not a command contract");
  }
  std::vector<ContractCommand> out;
  for (const auto& [name, command] : doc["commands"].items()) {
    ContractCommand c;
    c.name = name;
    c.host = command.value("host", "");
    for (const auto& [key, arg] : command["args"].items()) {
      c.args.push_back(ContractArg{key, arg.value("type", ""), arg.value("optional", false),
                                   nlohmann::json(arg["example"])});
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

nlohmann::json ContractCommand::example_args() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& arg : args) out[arg.key] = arg.example;
  return out;
}

const Result<std::vector<ContractCommand>, std::string>& load_command_contract() {
  static const Result<std::vector<ContractCommand>, std::string> contract = read_contract();
  return contract;
}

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

nlohmann::json value_of_another_type(const std::string& type) {
  if (type == "string") return 7;
  return "text in place of " + type;
}

}  // namespace tavilund::testing
